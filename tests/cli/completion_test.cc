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
#include "project/global_options.h"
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
const char* const kFirstWords =
    "version init check test compile manifest evaluate engine derive analyze mcp agent proposals doctor completion help "
    "-C --config --no-color --help --version";
const char* const kAgentInstall =
    "--for claude codex copilot cursor gemini kiro devin junie cline opencode factory amazonq tabnine "
    "muse amp goose warp zed kilo augment all --stack ts python java go other --print --force --dry-run";
const char* const kMCPInstall =
    "claude codex cursor vscode copilot-cli gemini kiro devin windsurf junie cline opencode kilo factory amp zed warp "
    "augment amazonq muse all --scope --print --file --command --name --url --token-env --force";

// The entries in the order every script lists them: each command path and its words.
std::vector<std::pair<std::string, std::string>> entries() {
  return {
      {"agent", "install list"},
      {"agent install", kAgentInstall},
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
      {"mcp", "install --root --read-only --hosted --list-tools --http --allow-origin --no-sse"},
      {"mcp install", kMCPInstall},
      {"proposals", "list show accept reject --status --json --diff --force --reason"},
      {"test", "--json"},
      {"version", "--json"},
  };
}

// The words each command path offers, read back from the program's own bash script.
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
    std::string path = line.substr(name, open - name);
    if (path.size() > 1 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
    offered.emplace_back(path, std::move(list));
  }
  return offered;
}

// A command path as the words of a command line.
std::vector<std::string> wordsOf(const std::string& path) {
  std::istringstream in(path);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A word no command takes as an option.
const char* const kRefused = "--taken-by-no-command";

// What a command takes, asked of the program itself: each question is a command
// line that ends at the option parser, before the command does anything.
class OptionProbe {
 public:
  OptionProbe()
      : home_("HOME", dir_.path()), codexHome_("CODEX_HOME", std::nullopt), offline_("PELG_NO_NETWORK", "1") {}

  // The words after which the command path parses options: the path alone and after each
  // of the words the script offers before its first option (its sub-commands, but those that
  // are paths of their own, whose options are offered after them), where its parser refuses
  // a word it does not take. doctor shows only its usage line then, and is taken as one.
  std::vector<std::vector<std::string>> contexts(const std::string& path, const std::vector<std::string>& offered,
                                                 const std::set<std::string>& paths) const {
    std::vector<std::vector<std::string>> tried = {wordsOf(path)};
    for (const std::string& word : offered) {
      if (word.starts_with("-")) break;
      if (paths.count(path + " " + word)) continue;
      tried.push_back(wordsOf(path + " " + word));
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
  // Right after the command word the spellings of help are the front door's, not the command's.
  const project::GlobalOption* help = project::globalOption("--help");
  named.erase(help->Name);
  for (const std::string& alias : help->Aliases) named.erase(alias);
  return named;
}

// A further spelling of an option, which the parser takes and neither the script nor
// the usage line shows: the option's own name stands for it.
std::string shownAs(const std::string& path, const std::string& spelling) {
  const project::Option* option = project::optionsOf(path).find(spelling);
  return option == nullptr ? spelling : option->Name;
}

// The command paths that the bash script offers words after.
std::set<std::string> offeredPaths() {
  std::set<std::string> paths;
  for (const auto& entry : offeredWords()) paths.insert(entry.first);
  return paths;
}

// Every option a script offers is one its command path takes: after the path
// itself or after one of the sub-commands the script offers first. An option
// that the parser refuses is a completion that leads the user astray.
TEST(CompletionTest, EveryOfferedOptionIsOneTheCommandTakes) {
  OptionProbe probe;
  std::vector<std::pair<std::string, std::vector<std::string>>> offered = offeredWords();
  const std::set<std::string> paths = offeredPaths();
  ASSERT_TRUE(paths.count("mcp") && paths.count("mcp install")) << paths.size();
  for (const auto& [path, words] : offered) {
    for (const std::string& option : words) {
      if (!option.starts_with("-")) continue;
      bool taken = false;
      for (const std::vector<std::string>& context : probe.contexts(path, words, paths)) {
        taken = taken || probe.takes(context, option);
      }
      EXPECT_TRUE(taken) << path << " " << option;
    }
  }
}

// And the other way round: every option a command path takes is offered after it, and
// named by the usage line it shows (a command without a script entry offers nothing).
TEST(CompletionTest, EveryOptionACommandTakesIsOfferedAndInItsUsageLine) {
  OptionProbe probe;
  std::map<std::string, std::vector<std::string>> offered;
  for (auto& [path, words] : offeredWords()) offered[path] = std::move(words);
  std::set<std::string> paths = offeredPaths();
  const std::set<std::string> candidates = everyOptionNamed();
  ASSERT_TRUE(candidates.count("--json") && candidates.count("-o")) << candidates.size();
  for (const Command& command : commandTable()) paths.insert(command.Name);
  for (const std::string& path : paths) {
    const std::vector<std::string>& words = offered[path];
    for (const std::vector<std::string>& context : probe.contexts(path, words, paths)) {
      const std::vector<std::string> lines = probe.usageLines(context);
      for (const std::string& option : candidates) {
        if (!probe.takes(context, option)) continue;
        const std::string shown = shownAs(path, option);
        EXPECT_NE(std::find(words.begin(), words.end(), shown), words.end())
            << path << " takes " << option << ", which its completion does not offer";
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
  const std::vector<std::pair<std::string, std::vector<std::string>>> offered = offeredWords();
  const std::set<std::string> paths = offeredPaths();
  for (const Command& each : commandTable()) {
    // A usage line covers the command and its sub-commands.
    const std::string& command = each.Name;
    std::vector<std::vector<std::string>> contexts;
    for (const auto& [path, words] : offered) {
      if (path != command && !path.starts_with(command + " ")) continue;
      for (std::vector<std::string>& context : probe.contexts(path, words, paths)) contexts.push_back(std::move(context));
    }
    if (contexts.empty()) continue;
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

// A command path as the pattern of a case arm.
std::string armOf(const std::string& path) {
  return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

TEST(CompletionTest, Bash) {
  std::string want = R"sh(# bash completion for pelg
_pelg() {
  local cur=${COMP_WORDS[COMP_CWORD]} line=${COMP_LINE:0:COMP_POINT} word cmd= i n
  # The words up to the cursor as typed: bash breaks them at "=" and ":" too,
  # where an option meets its value.
  local -a words=()
  for ((i = 0; i <= COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((i > 0)) && [[ $line != [[:space:]]* ]]; then
      words[-1]+=$word
    else
      words+=("$word")
    fi
    line=${line#"${line%%[![:space:]]*}"}
    line=${line#"$word"}
  done
  n=$((${#words[@]} - 1)) i=1
  while ((i < n)); do
    case ${words[i]} in
      -C)
        if ((i + 1 == n)); then
          compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- "$cur"); return
        fi
        ((i += 2)) ;;
      --config)
        if ((i + 1 == n)); then
          compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "$cur"); return
        fi
        ((i += 2)) ;;
      -C=*|--config=*|--no-color) ((i += 1)) ;;
      --help|-h) cmd=help; ((i += 1)); break ;;
      --version|-V) return ;;
      *) cmd=${words[i]}; ((i += 1)); break ;;
    esac
  done
  if [ -z "$cmd" ]; then
    COMPREPLY=($(compgen -W ")sh" + std::string(kFirstWords) + R"sh(" -- "$cur")); return
  fi
  if ((i < n)); then
    case "$cmd ${words[i]}" in
      "mcp install"|"agent install") cmd+=" ${words[i]}" ;;
    esac
  fi
  case "$cmd" in
)sh";
  for (const auto& [path, words] : entries()) {
    want += "    " + armOf(path) + ") COMPREPLY=($(compgen -W \"" + words + "\" -- \"$cur\")) ;;\n";
  }
  want += R"sh(  esac
  [ ${#COMPREPLY[@]} -eq 0 ] && COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o default -F _pelg pelg
)sh";
  Outcome got = run({"completion", "bash"});
  EXPECT_EQ(got.Status, 0);
  EXPECT_EQ(got.Out, want);
  EXPECT_EQ(got.Err, "");
}

TEST(CompletionTest, Zsh) {
  std::string want = R"sh(#compdef pelg
_pelg() {
  local cmd= i=2
  while (( i < CURRENT )); do
    case $words[i] in
      (-C) (( i + 1 < CURRENT )) || { _files -/; return; }; (( i += 2 )) ;;
      (--config) (( i + 1 < CURRENT )) || { _files; return; }; (( i += 2 )) ;;
      (-C=*|--config=*|--no-color) (( i += 1 )) ;;
      (--help|-h) cmd=help; (( i += 1 )); break ;;
      (--version|-V) return ;;
      (*) cmd=$words[i]; (( i += 1 )); break ;;
    esac
  done
  if [[ -z $cmd ]]; then
    compadd -- )sh" + std::string(kFirstWords) + R"sh(
    return
  fi
  if (( i < CURRENT )); then
    case "$cmd $words[i]" in
      ("mcp install"|"agent install") cmd+=" $words[i]" ;;
    esac
  fi
  case $cmd in
)sh";
  for (const auto& [path, words] : entries()) want += "    (" + armOf(path) + ") compadd -- " + words + "; _files ;;\n";
  want += R"sh(    (*) _files ;;
  esac
}
if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
  _pelg "$@"
else
  compdef _pelg pelg
fi
)sh";
  Outcome got = run({"completion", "zsh"});
  EXPECT_EQ(got.Status, 0);
  EXPECT_EQ(got.Out, want);
}

TEST(CompletionTest, Fish) {
  std::string want = R"sh(# fish completion for pelg
function __pelg_path --description 'The command path before the cursor'
    set -l words (commandline -opc)
    set -e words[1]
    set -l cmd
    while set -q words[1]
        switch $words[1]
            case -C
                set -q words[2]; or begin; printf '%s\n' -C; return; end
                set -e words[1..2]
            case --config
                set -q words[2]; or begin; printf '%s\n' --config; return; end
                set -e words[1..2]
            case "-C=*" "--config=*" "--no-color"
                set -e words[1]
            case --help -h
                set cmd help
                set -e words[1]
                break
            case --version -V
                printf '%s\n' --version
                return
            case '*'
                set cmd $words[1]
                set -e words[1]
                break
        end
    end
    if set -q words[1]; and contains -- "$cmd $words[1]" "mcp install" "agent install"
        set cmd "$cmd $words[1]"
    end
    printf '%s\n' $cmd
end
function __pelg_at --description 'Whether the command path before the cursor is the one given'
    set -l path (__pelg_path)
    test "$path" = "$argv[1]"
end
complete -c pelg -n "__pelg_at ''" -f -a ")sh" + std::string(kFirstWords) + R"sh("
complete -c pelg -n "__pelg_at -C" -f -a '(__fish_complete_directories)'
complete -c pelg -n "__pelg_at --config" -F
)sh";
  for (const auto& [path, words] : entries()) {
    want += "complete -c pelg -n \"__pelg_at '" + path + "'\" -a \"" + words + "\"\n";
  }
  Outcome got = run({"completion", "fish"});
  EXPECT_EQ(got.Status, 0);
  EXPECT_EQ(got.Out, want);
}

TEST(CompletionTest, PowerShell) {
  std::string want = R"ps(# PowerShell completion for pelg
Register-ArgumentCompleter -Native -CommandName 'pelg','pelg.exe' -ScriptBlock {
  param($wordToComplete, $commandAst, $cursorPosition)
  $words = @($commandAst.CommandElements | ForEach-Object { $_.ToString() })
  $subs = @{
)ps";
  for (const auto& [path, words] : entries()) want += "    '" + path + "' = '" + words + "'\n";
  want += R"ps(  }
  $n = $words.Count
  if ($wordToComplete -ne '') { $n -= 1 }
  $cmd = ''
  $i = 1
  while ($i -lt $n) {
    $w = $words[$i]
    if ($w -ceq '-C' -or $w -ceq '--config') { if ($i + 1 -ge $n) { return }; $i += 2 }
    elseif ($w -clike '-C=*' -or $w -clike '--config=*' -or $w -ceq '--no-color') { $i += 1 }
    elseif ($w -ceq '--help' -or $w -ceq '-h') { $cmd = 'help'; $i += 1; break }
    elseif ($w -ceq '--version' -or $w -ceq '-V') { return }
    else { $cmd = $w; $i += 1; break }
  }
  if ($cmd -eq '') { $candidates = ')ps" + std::string(kFirstWords) + R"ps(' } else {
    if ($i -lt $n -and $subs.ContainsKey("$cmd $($words[$i])")) { $cmd = "$cmd $($words[$i])" }
    if ($subs.ContainsKey($cmd)) { $candidates = $subs[$cmd] } else { return }
  }
  $candidates.Split(' ') | Where-Object { $_ -like "$wordToComplete*" } | ForEach-Object { [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_) }
}
)ps";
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
