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

TEST(RepeatedTest, TakesEveryOccurrence) {
  struct Case {
    Texts Words;
    Texts Values;
    Texts Rest;
  } cases[] = {
      {{"--scope", "a", "--scope=b", "c"}, {"a", "b"}, {"c"}},
      {{"x", "--scope"}, {""}, {"x"}},
      {{"--scope="}, {""}, {}},
      {{"--", "--scope", "a", "--json"}, {"a"}, {"--", "--json"}},  // "--" is not looked at
      {{"--scopes", "a", "-s", "b"}, {}, {"--scopes", "a", "-s", "b"}},
      {{"--scope", "--scope", "--include=*.ts"}, {"--scope", "*.ts"}, {}},
  };
  for (const Case& c : cases) {
    RepeatedOptions taken = repeated(c.Words, {"--scope", "--include"});
    EXPECT_EQ(taken.Values, c.Values);
    EXPECT_EQ(taken.Rest, c.Rest);
  }
}

}  // namespace
}  // namespace pelg::project
