// The completion scripts, byte for byte, and the usage of the command.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/app.h"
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
    "install --root --read-only --list-tools claude codex cursor vscode copilot-cli gemini kiro devin windsurf junie "
    "cline opencode kilo factory amp zed warp augment amazonq muse all --scope --print --file --command --name --force";

// The entries in the order every script lists them.
std::vector<std::pair<std::string, std::string>> entries() {
  return {
      {"agent", kAgent},
      {"analyze",
       "--format --module --feature --include --exclude --changed --baseline --write-baseline --min-confidence "
       "--max-files --max-hits --derive -o"},
      {"check", "--json"},
      {"compile", "--all -o --output"},
      {"completion", "bash zsh fish powershell"},
      {"derive", "--schema --pointer --id --entity --scope --version --title --tests --codes-from -o --check --propose"},
      {"evaluate", "--bundle --manifest --channel --conformance-operators"},
      {"help", kCommands},
      {"init", "--name --id-prefix --lang --from --agent --mcp --command --ci --force --dry-run"},
      {"manifest", "--bundle --manifest --channel -o"},
      {"mcp", kMCP},
      {"proposals", "list show accept reject --status --json --diff --force --reason"},
      {"test", "--json"},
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

// Every option a script offers is one its command takes: after the command
// itself or after one of the sub-commands the script offers first. An option
// that the parser refuses is a completion that leads the user astray.
TEST(CompletionTest, EveryOfferedOptionIsOneTheCommandTakes) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path());
  ScopedEnv codexHome("CODEX_HOME", std::nullopt);
  std::vector<std::pair<std::string, std::vector<std::string>>> offered = offeredWords();
  ASSERT_FALSE(offered.empty());
  for (const auto& [command, words] : offered) {
    std::vector<std::vector<std::string>> contexts = {{command}};
    for (const std::string& word : words) {
      if (word.starts_with("-")) break;
      contexts.push_back({command, word});
    }
    for (const std::string& option : words) {
      if (!option.starts_with("-")) continue;
      std::vector<std::string> refusals;
      for (std::vector<std::string> context : contexts) {
        context.insert(context.begin(), {"-C", dir.path()});
        context.push_back(option);
        Outcome got = run(context);
        if (got.Err.find("unknown option " + option) == std::string::npos) {
          refusals.clear();
          break;
        }
        refusals.push_back(got.Err);
      }
      EXPECT_TRUE(refusals.empty()) << command << " " << option << ": " << refusals.front();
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
