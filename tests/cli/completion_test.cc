// The completion scripts, byte for byte, and the usage of the command.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app.h"
#include "project/command_options.h"
#include "command_support.h"
#include "scoped_env.h"

namespace pelg::cli {
namespace {

using testing::Outcome;
using testing::run;
using testing::runAs;
using test_support::ScopedEnv;
using testing::TempDir;

const char* const kCommands =
    "version init check test compile manifest evaluate engine derive analyze mcp agent proposals doctor completion help";
const char* const kAgent =
    "install list --for claude codex copilot cursor gemini kiro devin junie cline opencode factory amazonq tabnine "
    "muse amp goose warp zed kilo augment all --stack ts python java go other --print --force --dry-run";
const char* const kMCP =
    "install --root --read-only --hosted --list-tools --http --allow-origin --no-sse claude codex cursor vscode "
    "copilot-cli gemini kiro devin windsurf junie cline opencode kilo factory amp zed warp augment amazonq muse all "
    "--scope --print --file --command --name --url --token-env --force";

// The entries in the order every script lists them.
std::vector<std::pair<std::string, std::string>> entries() {
  return {
      {"agent", kAgent},
      {"analyze",
       "--format --module --feature --include --exclude --changed --baseline --write-baseline --min-confidence "
       "--max-files --max-hits --derive -o"},
      {"check", "--json"},
      {"compile", "--all -o"},
      {"completion", "bash zsh fish powershell"},
      {"derive", "--schema --pointer --id --entity --scope --version --title --tests --codes-from -o --check --propose"},
      {"doctor", "--json"},
      {"engine", "--conformance-operators"},
      {"evaluate", "--bundle --manifest --channel --conformance-operators"},
      {"help", kCommands},
      {"init", "--name --id-prefix --lang --from --agent --mcp --command --ci --force --dry-run"},
      {"manifest", "--bundle --manifest --channel -o"},
      {"mcp", kMCP},
      {"proposals", "list show accept reject --status --json --diff --force --reason"},
      {"test", "--json"},
      {"version", "--json"},
  };
}

// The words each command offers, read back from the program's own bash script.
std::vector<std::pair<std::string, std::vector<std::string>>> offeredWords() {
  std::vector<std::pair<std::string, std::vector<std::string>>> offered;
  std::istringstream script(run({"completion", "bash"}).Out);
  const std::string opening = ") COMPREPLY=($(compgen -W \"";
  for (std::string line; std::getline(script, line);) {
    size_t name = line.find_first_not_of(' '), open = line.find(opening);
    if (name == std::string::npos || open == std::string::npos || open < name) continue;
    size_t first = open + opening.size(), close = line.find('"', first);
    std::istringstream words(line.substr(first, close - first));
    std::vector<std::string> list;
    for (std::string word; words >> word;) list.push_back(word);
    offered.emplace_back(line.substr(name, open - name), std::move(list));
  }
  return offered;
}

// A word no command takes as an option.
const char* const kRefused = "--taken-by-no-command";

// What a command takes, asked of the program itself: each question is a command
// line that ends at the option parser, before the command does anything.
class OptionProbe {
 public:
  OptionProbe()
      : home_("HOME", dir_.path()), codexHome_("CODEX_HOME", std::nullopt), offline_("PELG_NO_NETWORK", "1") {}

  // The words after which the command parses options: the command alone and after each of
  // the words the script offers before its first option (its sub-commands), where its parser
  // refuses a word it does not take. doctor shows only its usage line then, and is taken as one.
  std::vector<std::vector<std::string>> contexts(const std::string& command,
                                                 const std::vector<std::string>& offered) const {
    std::vector<std::vector<std::string>> tried = {{command}};
    for (const std::string& word : offered) {
      if (word.starts_with("-")) break;
      tried.push_back({command, word});
    }
    std::vector<std::vector<std::string>> parsing;
    for (std::vector<std::string>& context : tried) {
      if (context == std::vector<std::string>{"doctor"} || refusal(context).find("unknown option ") == 0) {
        parsing.push_back(std::move(context));
      }
    }
    return parsing;
  }

  // Whether the command takes the option, as a flag or with a value: given a value and
  // followed by a word no command takes, the parser refuses that word when it took the
  // option (the value then stands as a positional or as its value) and the option itself
  // when it did not. doctor shows only its usage line on wrong use (status 2), so it is run
  // with the option, and with the option and a value, offline.
  bool takes(const std::vector<std::string>& context, const std::string& option) const {
    std::vector<std::string> words = {"-C", dir_.path()};
    words.insert(words.end(), context.begin(), context.end());
    words.push_back(option);
    if (context == std::vector<std::string>{"doctor"}) {
      if (run(words).Status != 2) return true;
      words.push_back("v");
      return run(words).Status != 2;
    }
    words.insert(words.end(), {"v", kRefused});
    return run(words).Err.find(std::string("unknown option ") + kRefused) != std::string::npos;
  }

  // The usage lines of the command: the one its help shows, and the one it shows when its
  // parser refuses a word, where it shows one (from "usage: " on).
  std::vector<std::string> usageLines(const std::vector<std::string>& context) const {
    std::string help = run({"help", context.front()}).Out;
    std::vector<std::string> lines = {help.substr(0, help.find("\n\n"))};
    std::string err = refusal(context);
    if (size_t at = err.find("usage: "); at != std::string::npos) lines.push_back(err.substr(at));
    return lines;
  }

 private:
  // What the command says of a word no command takes, without the "pelg <command>: " that
  // begins a refusal.
  std::string refusal(const std::vector<std::string>& context) const {
    std::vector<std::string> words = {"-C", dir_.path()};
    words.insert(words.end(), context.begin(), context.end());
    words.push_back(kRefused);
    std::string err = run(words).Err;
    if (err.starts_with("pelg ")) err.erase(0, err.find(": ") == std::string::npos ? 0 : err.find(": ") + 2);
    return err;
  }

  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv codexHome_;
  ScopedEnv offline_;
};

// The words of a text that look like options: "-" and a letter, or "--" and a
// letter, up to the first character that is not a letter, a digit or "-".
std::set<std::string> optionsNamedIn(const std::string& text) {
  std::set<std::string> found;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-' || (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '-'))) {
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
    std::string word = text.substr(i, end - i);
    size_t letter = word.starts_with("--") ? 2 : 1;
    if (word.size() > letter && std::isalpha(static_cast<unsigned char>(word[letter]))) found.insert(word);
    i = end;
  }
  return found;
}

// Every option anything of the program names: the usage lines, the help texts, the
// completion and the option tables.
std::set<std::string> everyOptionNamed() {
  std::set<std::string> named;
  auto add = [&named](const std::string& text) {
    std::set<std::string> found = optionsNamedIn(text);
    named.insert(found.begin(), found.end());
  };
  for (const Command& command : commandTable()) add(command.Synopsis + " " + command.Help);
  add(run({"completion", "bash"}).Out);
  add(run({"mcp", "install"}).Err);
  for (const project::CommandOptions& table : project::commandOptions()) {
    for (const project::Option& option : table.Options) {
      add(option.Name);
      for (const std::string& alias : option.Aliases) add(alias);
    }
  }
  return named;
}

// A further spelling of an option, which the parser takes and neither the script nor
// the usage line shows: the option's own name stands for it.
std::string shownAs(const std::string& command, const std::string& spelling) {
  for (const project::CommandOptions& table : project::commandOptions()) {
    if (table.Command != command && !table.Command.starts_with(command + " ")) continue;
    if (const project::Option* option = table.find(spelling)) return option->Name;
  }
  return spelling;
}

// Every option a script offers is one its command takes: after the command
// itself or after one of the sub-commands the script offers first. An option
// that the parser refuses is a completion that leads the user astray.
TEST(CompletionTest, EveryOfferedOptionIsOneTheCommandTakes) {
  OptionProbe probe;
  std::vector<std::pair<std::string, std::vector<std::string>>> offered = offeredWords();
  ASSERT_FALSE(offered.empty());
  for (const auto& [command, words] : offered) {
    for (const std::string& option : words) {
      if (!option.starts_with("-")) continue;
      bool taken = false;
      for (const std::vector<std::string>& context : probe.contexts(command, words)) {
        taken = taken || probe.takes(context, option);
      }
      EXPECT_TRUE(taken) << command << " " << option;
    }
  }
}

// And the other way round: every option a command takes is offered after it, and named
// by the usage line it shows (a command without a script entry offers nothing).
TEST(CompletionTest, EveryOptionACommandTakesIsOfferedAndInItsUsageLine) {
  OptionProbe probe;
  std::map<std::string, std::vector<std::string>> offered;
  for (auto& [command, words] : offeredWords()) offered[command] = std::move(words);
  const std::set<std::string> candidates = everyOptionNamed();
  ASSERT_TRUE(candidates.count("--json") && candidates.count("-o")) << candidates.size();
  for (const Command& command : commandTable()) {
    const std::vector<std::string>& words = offered[command.Name];
    for (const std::vector<std::string>& context : probe.contexts(command.Name, words)) {
      const std::vector<std::string> lines = probe.usageLines(context);
      for (const std::string& option : candidates) {
        if (!probe.takes(context, option)) continue;
        const std::string shown = shownAs(command.Name, option);
        EXPECT_NE(std::find(words.begin(), words.end(), shown), words.end())
            << command.Name << " takes " << option << ", which its completion does not offer";
        for (const std::string& line : lines) {
          EXPECT_TRUE(optionsNamedIn(line).count(shown))
              << context.back() << " takes " << option << ", which its usage line does not name: " << line;
        }
      }
    }
  }
}

// What a usage line names is taken: an option shown for a command that refuses it is
// a line that leads the user astray.
TEST(CompletionTest, EveryOptionAUsageLineNamesIsTaken) {
  OptionProbe probe;
  for (const auto& [command, words] : offeredWords()) {
    std::vector<std::vector<std::string>> contexts = probe.contexts(command, words);
    std::set<std::string> named;
    for (const std::vector<std::string>& context : contexts) {
      for (const std::string& line : probe.usageLines(context)) {
        std::set<std::string> more = optionsNamedIn(line);
        named.insert(more.begin(), more.end());
      }
    }
    for (const std::string& option : named) {
      bool taken = false;
      for (const std::vector<std::string>& context : contexts) taken = taken || probe.takes(context, option);
      EXPECT_TRUE(taken) << command << "'s usage line names " << option << ", which it does not take";
    }
  }
}

TEST(CompletionTest, Bash) {
  std::string want = std::string("# bash completion for pelg\n") +
                     "_pelg() {\n"
                     "  local cur=${COMP_WORDS[COMP_CWORD]} cmd=${COMP_WORDS[1]}\n"
                     "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
                     "    COMPREPLY=($(compgen -W \"" + kCommands + "\" -- \"$cur\")); return\n"
                     "  fi\n"
                     "  case \"$cmd\" in\n";
  for (const auto& [command, words] : entries()) {
    want += "    " + command + ") COMPREPLY=($(compgen -W \"" + words + "\" -- \"$cur\")) ;;\n";
  }
  want +=
      "  esac\n"
      "  [ ${#COMPREPLY[@]} -eq 0 ] && COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "}\n"
      "complete -o default -F _pelg pelg\n";
  Outcome got = run({"completion", "bash"});
  EXPECT_EQ(got.Status, 0);
  EXPECT_EQ(got.Out, want);
  EXPECT_EQ(got.Err, "");
}

TEST(CompletionTest, Zsh) {
  std::string want = std::string("#compdef pelg\n") +
                     "_pelg() {\n"
                     "  if (( CURRENT == 2 )); then\n"
                     "    compadd -- " + kCommands + "\n"
                     "    return\n"
                     "  fi\n"
                     "  case $words[2] in\n";
  for (const auto& [command, words] : entries()) want += "    " + command + ") compadd -- " + words + "; _files ;;\n";
  want +=
      "    *) _files ;;\n"
      "  esac\n"
      "}\n"
      "compdef _pelg pelg\n";
  Outcome got = run({"completion", "zsh"});
  EXPECT_EQ(got.Status, 0);
  EXPECT_EQ(got.Out, want);
}

TEST(CompletionTest, Fish) {
  std::string want = std::string("# fish completion for pelg\n") +
                     "complete -c pelg -n __fish_use_subcommand -f -a \"" + kCommands + "\"\n";
  for (const auto& [command, words] : entries()) {
    want += "complete -c pelg -n '__fish_seen_subcommand_from " + command + "' -a \"" + words + "\"\n";
  }
  Outcome got = run({"completion", "fish"});
  EXPECT_EQ(got.Status, 0);
  EXPECT_EQ(got.Out, want);
}

TEST(CompletionTest, PowerShell) {
  std::string want = std::string("# PowerShell completion for pelg\n") +
                     "Register-ArgumentCompleter -Native -CommandName 'pelg','pelg.exe' -ScriptBlock {\n"
                     "  param($wordToComplete, $commandAst, $cursorPosition)\n"
                     "  $words = $commandAst.CommandElements | ForEach-Object { $_.ToString() }\n"
                     "  $subs = @{\n";
  for (const auto& [command, words] : entries()) want += "    '" + command + "' = '" + words + "'\n";
  want += std::string("  }\n") +
          "  if ($words.Count -le 2 -and -not ($words.Count -eq 2 -and $wordToComplete -eq '')) { $candidates = '" +
          kCommands +
          "' } elseif ($subs.ContainsKey($words[1])) { $candidates = $subs[$words[1]] } else { return }\n"
          "  $candidates.Split(' ') | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object { "
          "[System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_) }\n"
          "}\n";
  Outcome got = run({"completion", "powershell"});
  EXPECT_EQ(got.Status, 0);
  EXPECT_EQ(got.Out, want);
}

TEST(CompletionTest, TheProgramNameNamesTheFunction) {
  Outcome got = runAs("pellagon", {"completion", "bash"});
  EXPECT_TRUE(got.Out.ends_with("}\ncomplete -o default -F _pellagon pellagon\n"));
  EXPECT_NE(got.Out.find("\n_pellagon() {\n"), std::string::npos);
  Outcome ps = runAs("pellagon", {"completion", "powershell"});
  EXPECT_NE(ps.Out.find("-CommandName 'pellagon','pellagon.exe'"), std::string::npos);
}

TEST(CompletionTest, AnythingButOneShellNameIsWrongUse) {
  for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
           {"completion"}, {"completion", "bash", "zsh"}, {"completion", "Bash"}, {"completion", "tcsh"},
           {"completion", "--json"}}) {
    Outcome got = run(words);
    EXPECT_EQ(got.Status, 2) << words.size();
    EXPECT_EQ(got.Out, "");
    EXPECT_EQ(got.Err, "usage: pelg completion bash|zsh|fish|powershell\n");
  }
}

}  // namespace
}  // namespace pelg::cli
