#include "project/command_options.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace pelg::project {
namespace {

using Texts = std::vector<std::string>;

// A table of each kind of option reads the words in one pass, by one rule for every
// valued option: "=value" or the next word, whatever it looks like; "--" ends the options.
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
      {{"--", "--scope", "a"}, {}, {}, {"--scope", "a"}},
      {{"--scope="}, {}, {{"scope", {""}}}, {}},
      {{"-o", "--scope", "--scope", "-o"}, {{"output", "--scope"}}, {{"scope", {"-o"}}}, {}},
      {{"--scope", "--json", "--json"}, {{"--json", "true"}}, {{"scope", {"--json"}}}, {}},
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
  EXPECT_EQ(table.parse({"a", "--scope"}).error().message(), "--scope needs a value");
}

// derive takes its title and its scopes alike: a value that looks like an option is the value.
TEST(CommandOptionsTest, EveryValuedOptionTakesTheNextWord) {
  Result<ParsedArgs> parsed =
      optionsOf("derive").parse({"api.yaml", "--title", "--scope", "--scope", "--version", "--version", "--title"});
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(parsed->get("title"), "--scope");
  EXPECT_EQ(parsed->all("scope"), Texts{"--version"});
  EXPECT_EQ(parsed->get("version"), "--title");
  EXPECT_EQ(parsed->Positionals, Texts{"api.yaml"});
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
      // parseArgs keeps a flag under the word given, so a flag has one spelling, its key;
      // a value is kept under a key that is no spelling ("name", not "--name"), in every table.
      if (option.Kind == Takes::Flag) {
        EXPECT_EQ(option.Key, option.Name) << table.Command;
        EXPECT_TRUE(option.Aliases.empty()) << table.Command << " " << option.Name;
      } else {
        EXPECT_FALSE(option.Key.empty() || option.Key.starts_with("-")) << table.Command << " " << option.Key;
      }
    }
  }
  EXPECT_EQ(optionsOf("mcp install").Command, "mcp install");
  EXPECT_TRUE(optionsOf("nothing").Options.empty());
}

}  // namespace
}  // namespace pelg::project
