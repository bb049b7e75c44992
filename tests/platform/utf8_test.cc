#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace pelg::utf8 {
namespace {

struct DecodeCase {
  std::string Text;
  char32_t Cp;
  size_t Size;
};

TEST(UTF8, DecodesWellFormedSequencesAndRefusesTheRestByteByByte) {
  const DecodeCase cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9", 0xE9, 2},                // é
      {"\xE2\x82\xAC", 0x20AC, 3},          // €
      {"\xF0\x9F\x98\x80", 0x1F600, 4},     // 😀
      {"\xEF\xBF\xBD", 0xFFFD, 3},          // a real U+FFFD is three bytes
      {"\xC0\x80", kReplacement, 1},        // overlong NUL
      {"\xE0\x80\x80", kReplacement, 1},    // overlong
      {"\xED\xA0\x80", kReplacement, 1},    // encoded surrogate
      {"\xF4\x90\x80\x80", kReplacement, 1},  // above U+10FFFF
      {"\xE2\x82", kReplacement, 1},        // cut short
      {"\x80", kReplacement, 1},            // stray continuation byte
      {"\xFF", kReplacement, 1},
  };
  for (const auto& c : cases) {
    Rune r = decode(c.Text, 0);
    EXPECT_EQ(r.Cp, c.Cp) << c.Text;
    EXPECT_EQ(r.Size, c.Size) << c.Text;
  }
}

TEST(UTF8, EveryInvalidByteCountsAsOneCodePoint) {
  EXPECT_EQ(count(""), 0u);
  EXPECT_EQ(count("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(count("\xE2\x82"), 2u);
  EXPECT_EQ(count("\xFF\xFE\xFD"), 3u);
  EXPECT_EQ(codePoints("a\xE2\x82z"), (std::u32string{U'a', kReplacement, kReplacement, U'z'}));
  EXPECT_TRUE(valid("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_TRUE(valid("\xEF\xBF\xBD"));
  EXPECT_FALSE(valid("ok\xFF"));
  EXPECT_FALSE(valid("\xED\xA0\x80"));
  // Bytes past, within and after the first eight, ASCII and not.
  EXPECT_TRUE(valid("eight888"));
  EXPECT_TRUE(valid("sixteen bytes ok"));
  EXPECT_TRUE(valid("abcdefgh\xC3\xA9"));
  EXPECT_TRUE(valid("abcdefg\xC3\xA9" "hijklmnop"));
  EXPECT_FALSE(valid("eight888\xFF"));
  EXPECT_FALSE(valid("abcdefghij\xC3"));
  EXPECT_FALSE(valid("abc\xFF" "defghijklmn"));
}

TEST(UTF8, AppendEncodesAndReplacesWhatCannotBeEncoded) {
  std::string out;
  for (char32_t cp : {char32_t{0x41}, char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}}) append(out, cp);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  out.clear();
  append(out, 0xD800);
  append(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UTF8, AppendValidReplacesEachInvalidByteAndKeepsTheRest) {
  const struct {
    std::string Text;
    std::string Want;
  } cases[] = {
      {"", ""},
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                              // a real U+FFFD stays one
      {"a\xE2\x82z", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},                  // cut short: one for each byte
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                      // cut short at the end
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},      // encoded surrogate
      {"\xC0\x80!", "\xEF\xBF\xBD\xEF\xBF\xBD!"},                    // overlong
      {"\x80\xC3\xA9\xFF", "\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD"},      // stray bytes around a valid one
  };
  for (const auto& c : cases) {
    std::string out = "<";
    appendValid(out, c.Text);
    EXPECT_EQ(out, "<" + c.Want) << c.Text;
    EXPECT_TRUE(valid(out)) << c.Text;
  }
}

TEST(UTF8, CutAtBoundaryNeverSplitsAValidCharacter) {
  const struct {
    std::string Text;
    size_t N;
    std::string Want;
  } cases[] = {
      {"abc", 10, "abc"},
      {"abc", 2, "ab"},
      {"a\xC3\xA9", 2, "a"},
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xF0\x9F\x98\x80", 3, ""},
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
      {"a\xE2\x82z", 2, "a\xE2"},  // the broken lead stands alone
      {"\x80\x80\x80\x80\x80", 4, "\x80\x80\x80\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(cutAtBoundary(c.Text, c.N), c.Want) << c.Text << " " << c.N;
}

}  // namespace
}  // namespace pelg::utf8
