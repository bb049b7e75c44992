#include "platform/text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace pelg {
namespace {

TEST(Text, TrimsTheGivenBytesAtEitherEndOrTheEnd) {
  const struct {
    std::string Text;
    std::string Set;
    std::string Both;
    std::string End;
  } cases[] = {
      {" \t\n\r\f\vword \t\n\r\f\v", std::string(kASCIIBlanks), "word", " \t\n\r\f\vword"},
      {"  two words  ", std::string(kASCIIBlanks), "two words", "  two words"},
      {" \t\r\n", std::string(kASCIIBlanks), "", ""},
      {"", std::string(kASCIIBlanks), "", ""},
      {"\v1.2.3\f\r\n", " \t\r\n", "\v1.2.3\f", "\v1.2.3\f"},  // a narrower set keeps the rest
      {"[::1]", "[]", "::1", "[::1"},
      {"body\r\n\r\n", "\r\n", "body", "body"},
      {"\xC2\xA0x\xC2\xA0", std::string(kASCIIBlanks), "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // ASCII only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimBlanks(c.Text, c.Set), c.Both) << c.Text;
    EXPECT_EQ(trimTrailing(c.Text, c.Set), c.End) << c.Text;
  }
  EXPECT_EQ(trimBlanks(" a \v"), "a");
  EXPECT_EQ(trimTrailing(" a \v"), " a");
}

TEST(Text, ReplacesFromLeftToRightWithoutSearchingWhatWasPutIn) {
  const struct {
    std::string Text, From, To, Want;
  } cases[] = {
      {"usage: {program} help; {program} check", "{program}", "pelg", "usage: pelg help; pelg check"},
      {"a~1b~0~1", "~1", "/", "a/b~0/"},
      {"aaa", "aa", "b", "ba"},     // the first match wins, matches do not overlap
      {"ab", "a", "aa", "aab"},     // what was put in is not searched again
      {"abc", "", "x", "abc"},      // an empty from replaces nothing
      {"", "a", "b", ""},
      {"nothing here", "x", "y", "nothing here"},
      {"xx", "x", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(replacedAll(c.Text, c.From, c.To), c.Want) << c.Text;
}

TEST(Text, LowersASCIILettersOnly) {
  EXPECT_EQ(asciiLower('A'), 'a');
  EXPECT_EQ(asciiLower('Z'), 'z');
  EXPECT_EQ(asciiLower('@'), '@');
  EXPECT_EQ(asciiLower('['), '[');
  EXPECT_EQ(asciiLower("MiXeD.JSON \xC3\x89"), "mixed.json \xC3\x89");
  EXPECT_TRUE(asciiCaseEqual(".JSON", ".json"));
  EXPECT_FALSE(asciiCaseEqual(".JSON", ".jso"));
  EXPECT_FALSE(asciiCaseEqual("\xC3\x89", "\xC3\xA9"));
}

TEST(Text, SplitsAndJoinsKeepingEmptyPieces) {
  const std::vector<std::string_view> pieces = splitAt(",a,,b,", ',');
  EXPECT_EQ(pieces, (std::vector<std::string_view>{"", "a", "", "b", ""}));
  EXPECT_EQ(splitAt("", ','), std::vector<std::string_view>{""});
  EXPECT_EQ(joined({"", "a", "", "b"}, ", "), ", a, , b");
  EXPECT_EQ(joined({}, ", "), "");
  EXPECT_EQ(padded("ab", 4), "ab  ");
  EXPECT_EQ(padded("abcdef", 4), "abcdef");
}

TEST(Text, SortsTheKeysOfAMapByTheirBytes) {
  std::map<std::string, int> map = {{"b", 1}, {"a", 2}, {"B", 3}};
  EXPECT_EQ(sortedKeys(map), (std::vector<std::string>{"B", "a", "b"}));
  std::unordered_map<std::string, int> unordered = {{"é", 1}, {"z", 2}};
  EXPECT_EQ(sortedKeys(unordered), (std::vector<std::string>{"z", "é"}));
  EXPECT_TRUE(sortedKeys(std::map<std::string, int>{}).empty());
}

}  // namespace
}  // namespace pelg
