#include "project/args.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace pelg::project {
namespace {

using Options = std::map<std::string, std::string, std::less<>>;
using Texts = std::vector<std::string>;

const ValuedOptions kValued = {{"--out", "output"}, {"-o", "output"}, {"--channel", "channel"}};
const Texts kFlags = {"--json", "--all"};

TEST(ParseArgsTest, Accepts) {
  struct Case {
    Texts Words;
    pelg::project::Options Options;
    Texts Positionals;
  } cases[] = {
      {{}, {}, {}},
      {{"--out=x"}, {{"output", "x"}}, {}},
      {{"--out", "x"}, {{"output", "x"}}, {}},
      {{"--out="}, {{"output", ""}}, {}},
      {{"--out=a=b"}, {{"output", "a=b"}}, {}},
      {{"-o", "a", "--out", "b"}, {{"output", "b"}}, {}},  // spellings share a key; the last wins
      {{"--channel", "--json"}, {{"channel", "--json"}}, {}},  // the next word is the value whatever it is
      {{"--json"}, {{"--json", "true"}}, {}},
      {{"a", "--json", "b", "--out", "x", "c"}, {{"--json", "true"}, {"output", "x"}}, {"a", "b", "c"}},
      {{"-", ""}, {}, {"-", ""}},
      {{"--", "--json", "-o", "--"}, {}, {"--json", "-o", "--"}},
      {{"--all", "--", "x"}, {{"--all", "true"}}, {"x"}},
  };
  for (const Case& c : cases) {
    Result<ParsedArgs> parsed = parseArgs(c.Words, kValued, kFlags);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->Options, c.Options);
    EXPECT_EQ(parsed->Positionals, c.Positionals);
  }
}

TEST(ParseArgsTest, Refuses) {
  struct Case {
    Texts Words;
    const char* Error;
  } cases[] = {
      {{"--out"}, "--out needs a value"},
      {{"x", "-o"}, "-o needs a value"},
      {{"--json=true"}, "unknown option --json=true"},  // a flag takes no value
      {{"--bogus=1"}, "unknown option --bogus=1"},
      {{"-x"}, "unknown option -x"},
      {{"a", "--help"}, "unknown option --help"},
      {{"---out", "x"}, "unknown option ---out"},
  };
  for (const Case& c : cases) {
    Result<ParsedArgs> parsed = parseArgs(c.Words, kValued, kFlags);
    ASSERT_FALSE(parsed.ok()) << c.Error;
    EXPECT_EQ(parsed.error().message(), c.Error);
  }
}

TEST(ParseArgsTest, AbsentOptionsReadAsEmpty) {
  Result<ParsedArgs> parsed = parseArgs({"--out="}, kValued, kFlags);
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed->has("output"));
  EXPECT_EQ(parsed->get("output"), "");
  EXPECT_FALSE(parsed->has("channel"));
  EXPECT_EQ(parsed->get("channel"), "");
  EXPECT_FALSE(parsed->has("--json"));
}

// A repeatable option is read in the same pass by the same rule, each value kept in order.
TEST(ParseArgsTest, KeepsEveryValueOfARepeatableOption) {
  const ValuedOptions repeatable = {{"--scope", "scope"}, {"--include", "include"}};
  struct Case {
    Texts Words;
    Texts Scopes;
    Texts Includes;
    Texts Positionals;
  } cases[] = {
      {{"--scope", "a", "--scope=b", "c"}, {"a", "b"}, {}, {"c"}},
      {{"--scope="}, {""}, {}, {}},
      {{"--", "--scope", "a", "--json"}, {}, {}, {"--scope", "a", "--json"}},
      {{"--scope", "--scope", "--include=*.ts"}, {"--scope"}, {"*.ts"}, {}},
      {{"--out", "--scope", "--scope", "--out"}, {"--out"}, {}, {}},
  };
  for (const Case& c : cases) {
    Result<ParsedArgs> parsed = parseArgs(c.Words, kValued, kFlags, repeatable);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->all("scope"), c.Scopes);
    EXPECT_EQ(parsed->all("include"), c.Includes);
    EXPECT_EQ(parsed->Positionals, c.Positionals);
  }
  EXPECT_EQ(parseArgs({"--out", "--scope"}, kValued, kFlags, repeatable)->get("output"), "--scope");
  EXPECT_EQ(parseArgs({"x", "--scope"}, kValued, kFlags, repeatable).error().message(), "--scope needs a value");
  EXPECT_EQ(parseArgs({"--scopes", "a"}, kValued, kFlags, repeatable).error().message(), "unknown option --scopes");
}

}  // namespace
}  // namespace pelg::project
