#include "project/command_options.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace pelg::project {
namespace {

using Texts = std::vector<std::string>;

// A table of each kind of option reads the words as parseArgs and repeated do.
TEST(CommandOptionsTest, ParsesByTheTable) {
  const CommandOptions table = {
      "x", {}, {flag("--json"), valued("-o", "output", {"--output"}), repeatable("--scope", "scope")}};
  struct Case {
    Texts Words;
    std::map<std::string, std::string, std::less<>> Options;
    std::map<std::string, Texts, std::less<>> Lists;
    Texts Positionals;
  } cases[] = {
      {{}, {}, {}, {}},
      {{"--json", "a"}, {{"--json", "true"}}, {}, {"a"}},
      {{"--output", "b", "-o=c"}, {{"output", "c"}}, {}, {}},  // an alias shares the key; the last wins
      {{"--scope", "a", "x", "--scope=b"}, {}, {{"scope", {"a", "b"}}}, {"x"}},
      {{"--", "--scope", "a"}, {}, {{"scope", {"a"}}}, {}},  // repeated knows nothing of "--"
      {{"--scope"}, {}, {{"scope", {""}}}, {}},
  };
  for (const Case& c : cases) {
    Result<ParsedArgs> parsed = table.parse(c.Words);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->Options, c.Options) << c.Words.size();
    EXPECT_EQ(parsed->Lists, c.Lists) << c.Words.size();
    EXPECT_EQ(parsed->Positionals, c.Positionals) << c.Words.size();
  }
  EXPECT_TRUE(table.parse({"--scope", "a"})->all("none").empty());
  EXPECT_EQ(table.parse({"--json=true"}).error().message(), "unknown option --json=true");
  EXPECT_EQ(table.parse({"--output"}).error().message(), "--output needs a value");
}

// Each command and sub-command has one table, and no spelling names two options of it.
TEST(CommandOptionsTest, EachSpellingNamesOneOption) {
  std::set<std::string> commands;
  for (const CommandOptions& table : commandOptions()) {
    EXPECT_TRUE(commands.insert(table.Command).second) << table.Command;
    std::set<std::string> spellings;
    for (const Option& option : table.Options) {
      EXPECT_TRUE(spellings.insert(option.Name).second) << table.Command << " " << option.Name;
      for (const std::string& alias : option.Aliases) {
        EXPECT_TRUE(spellings.insert(alias).second) << table.Command << " " << alias;
      }
      // parseArgs keeps a flag under the word given, so a flag has one spelling, its key.
      if (option.Kind == Takes::Flag) {
        EXPECT_EQ(option.Key, option.Name) << table.Command;
        EXPECT_TRUE(option.Aliases.empty()) << table.Command << " " << option.Name;
      }
    }
  }
  EXPECT_EQ(optionsOf("mcp install").Command, "mcp install");
  EXPECT_TRUE(optionsOf("nothing").Options.empty());
}

}  // namespace
}  // namespace pelg::project
