// completion bash|zsh|fish|powershell: a completion script built from the
// command table, the global options and the commands' option tables, so it
// lists what this build knows. Every script reads the words before the cursor
// as the program does: the global options first (with their values), then the
// command, then the sub-command that has options of its own ("mcp install"),
// and offers the words of that command path.

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "project/command_options.h"
#include "project/global_options.h"

namespace pelg::cli {

namespace {

using project::GlobalAction;
using project::GlobalOption;

// The command names in table order, separated by single blanks.
std::string commandWords() {
  std::vector<std::string> names;
  for (const Command& command : commandTable()) names.push_back(command.Name);
  return joined(names, " ");
}

// What the scripts offer where the command word goes: the commands, then the global options.
std::string firstWords() {
  // Commands come before global options, so a script that lists candidates in order shows the
  // commands first.
  std::string words = commandWords();
  for (const GlobalOption& option : project::globalOptions()) words += " " + option.Name;
  return words;
}

// Shell function names are built from the program name. Only '-' is replaced by '_'; every other
// character is kept as it is.
std::string functionName(std::string_view program) {
  std::string name(program);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// The main name comes first; fish relies on that, because its valued-option branch prints
// option->Name as the path.
std::vector<std::string> spellingsOf(const GlobalOption& option) {
  std::vector<std::string> spellings = {option.Name};
  spellings.insert(spellings.end(), option.Aliases.begin(), option.Aliases.end());
  return spellings;
}

// The spellings of the global options that do this, each followed by the suffix ("=*").
std::vector<std::string> spellingsDoing(GlobalAction action, const std::string& suffix = "") {
  // With the default empty suffix, the spellings are returned bare, as the Help and Version arms
  // need them.
  std::vector<std::string> found;
  for (const GlobalOption& option : project::globalOptions()) {
    if (option.Action != action) continue;
    for (const std::string& spelling : spellingsOf(option)) found.push_back(spelling + suffix);
  }
  return found;
}

// The words that a global option is passed over by: a valued one in its "=" form,
// and the options that take no value and leave the command word to come.
std::vector<std::string> passedOver() {
  // A valued option also has a separate-value form, which consumes two words. That form is handled
  // by the arms of valuedGlobals, which every script emits before this one. Here the "=*" pattern
  // covers the joined form, which is a single word. Help and Version options stop the scan, so
  // they have separate arms.
  std::vector<std::string> words;
  for (const GlobalOption& option : project::globalOptions()) {
    for (const std::string& spelling : spellingsOf(option)) {
      if (option.valued()) words.push_back(spelling + "=*");
      if (option.Action == GlobalAction::NoColor) words.push_back(spelling);
    }
  }
  return words;
}

// Pointers into the vector that project::globalOptions() returns, one for each option that takes a
// value, in that vector's order.
std::vector<const GlobalOption*> valuedGlobals() {
  std::vector<const GlobalOption*> valued;
  for (const GlobalOption& option : project::globalOptions()) {
    if (option.valued()) valued.push_back(&option);
  }
  return valued;
}

// Words holds the candidates joined by single blanks, ready to be put into a shell word list.
struct Entry {
  std::string Path;  // a command, or a command, a blank and its sub-command
  std::string Words;
};

// The words offered after each command path, the paths in byte order: those of its
// option table (project/command_options.h), each once, in table order. A path that
// offers none has no entry.
std::vector<Entry> entries() {
  // std::map keeps its keys sorted, which gives the byte order of the paths. Two option tables for
  // the same command merge into one list, and duplicates across them are dropped too.
  std::map<std::string, std::vector<std::string>> offered;
  for (const project::CommandOptions& table : project::commandOptions()) {
    // operator[] creates an empty list for a table that offers nothing; such paths are filtered
    // out when the list is built.
    std::vector<std::string>& words = offered[table.Command];
    // A linear search keeps the first occurrence of each word and therefore the table order.
    auto offer = [&words](const std::string& word) {
      if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
    };
    for (const std::string& word : table.Words) offer(word);
    for (const project::Option& option : table.Options) {
      offer(option.Name);
      // The values an option completes are offered alongside the option names in one flat list.
      // The scripts do not tie a value to the option before it.
      for (const std::string& value : option.Completes) offer(value);
    }
  }
  std::vector<Entry> list;
  for (const auto& [path, words] : offered) {
    if (!words.empty()) list.push_back({path, joined(words, " ")});
  }
  return list;
}

// The command paths of two words: a sub-command with options of its own.
std::vector<std::string> subPaths() {
  // In the order of project::commandOptions(). A path is included even when it offers no words, so
  // it is still recognized as a two-word path.
  std::vector<std::string> paths;
  for (const project::CommandOptions& table : project::commandOptions()) {
    if (table.Command.find(' ') != std::string::npos) paths.push_back(table.Command);
  }
  return paths;
}

// A command path as a pattern of a case arm: quoted when it holds a blank.
std::string pathPattern(const std::string& path) {
  // Quoted with quote() so that, in a case pattern, the blank is part of the text matched.
  return path.find(' ') == std::string::npos ? path : quote(path);
}

std::vector<std::string> quotedAll(const std::vector<std::string>& texts) {
  std::vector<std::string> quoted;
  for (const std::string& text : texts) quoted.push_back(quote(text));
  return quoted;
}

// The generated function first rebuilds the words up to the cursor, because bash splits words at
// "=" and ":". It then skips global options to find the command, extends the command by a
// sub-command when the pair is a known path, and offers that path's words. With no candidates it
// falls back to file names.
std::string bash(const std::string& program) {
  std::string fn = functionName(program);
  std::string s = "# bash completion for " + program + "\n_" + fn +
                  "() {\n"
                  "  local cur=${COMP_WORDS[COMP_CWORD]} line=${COMP_LINE:0:COMP_POINT} word cmd= i n\n"
                  "  # The words up to the cursor as typed: bash breaks them at \"=\" and \":\" too,\n"
                  "  # where an option meets its value.\n"
                  "  local -a words=()\n"
                  "  for ((i = 0; i <= COMP_CWORD; i++)); do\n"
                  "    word=${COMP_WORDS[i]}\n"
                  "    if ((i > 0)) && [[ $line != [[:space:]]* ]]; then\n"
                  "      words[-1]+=$word\n"
                  "    else\n"
                  "      words+=(\"$word\")\n"
                  "    fi\n"
                  "    line=${line#\"${line%%[![:space:]]*}\"}\n"
                  "    line=${line#\"$word\"}\n"
                  "  done\n"
                  "  n=$((${#words[@]} - 1)) i=1\n"
                  "  while ((i < n)); do\n"
                  "    case ${words[i]} in\n";
  // The word right after a valued option is its value. When the cursor is on that word (i + 1 ==
  // n), file or directory names are completed at once; otherwise the option and its value are
  // skipped.
  for (const GlobalOption* option : valuedGlobals()) {
    // Only options whose action is Directory complete directories; every other valued option
    // completes files.
    std::string values = option->Action == GlobalAction::Directory ? "-d" : "-f";
    s += "      " + joined(spellingsOf(*option), "|") +
         ")\n"
         "        if ((i + 1 == n)); then\n"
         "          compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen " +
         values +
         " -- \"$cur\"); return\n"
         "        fi\n"
         "        ((i += 2)) ;;\n";
  }
  // The first matching arm wins, so a valued option typed separately has already been caught above
  // before this "=*" arm is reached.
  s += "      " + joined(passedOver(), "|") + ") ((i += 1)) ;;\n";
  s += "      " + joined(spellingsDoing(GlobalAction::Help), "|") + ") cmd=help; ((i += 1)); break ;;\n";
  // After a version option nothing is offered, because the program ignores what follows.
  s += "      " + joined(spellingsDoing(GlobalAction::Version), "|") + ") return ;;\n";
  s += "      *) cmd=${words[i]}; ((i += 1)); break ;;\n"
       "    esac\n"
       "  done\n"
       "  if [ -z \"$cmd\" ]; then\n"
       "    COMPREPLY=($(compgen -W " +
       quote(firstWords()) +
       " -- \"$cur\")); return\n"
       "  fi\n"
       "  if ((i < n)); then\n"
       "    case \"$cmd ${words[i]}\" in\n"
       "      " +
       joined(quotedAll(subPaths()), "|") +
       ") cmd+=\" ${words[i]}\" ;;\n"
       "    esac\n"
       "  fi\n"
       "  case \"$cmd\" in\n";
  // One arm per command path. The paths are distinct, so no arm hides another; a path without an
  // entry matches no arm and leads to the file-name fallback.
  for (const Entry& e : entries()) {
    s += "    " + pathPattern(e.Path) + ") COMPREPLY=($(compgen -W " + quote(e.Words) + " -- \"$cur\")) ;;\n";
  }
  s += "  esac\n"
       "  [ ${#COMPREPLY[@]} -eq 0 ] && COMPREPLY=($(compgen -f -- \"$cur\"))\n"
       "}\n"
       "complete -o default -F _" +
       fn + " " + program + "\n";
  return s;
}

// Autoloaded from $fpath (the file is then the function's body) it completes at once;
// sourced, it registers the function.
std::string zsh(const std::string& program) {
  // zsh's $words is 1-based, with the program at 1, so the scan starts at 2; CURRENT is the index
  // of the word under the cursor.
  std::string fn = functionName(program);
  std::string s = "#compdef " + program + "\n_" + fn +
                  "() {\n"
                  "  local cmd= i=2\n"
                  "  while (( i < CURRENT )); do\n"
                  "    case $words[i] in\n";
  for (const GlobalOption* option : valuedGlobals()) {
    std::string values = option->Action == GlobalAction::Directory ? "_files -/" : "_files";
    // While the cursor is on the option's value, _files completes it, with -/ for directories
    // only, and the function returns.
    s += "      (" + joined(spellingsOf(*option), "|") + ") (( i + 1 < CURRENT )) || { " + values +
         "; return; }; (( i += 2 )) ;;\n";
  }
  s += "      (" + joined(passedOver(), "|") + ") (( i += 1 )) ;;\n";
  s += "      (" + joined(spellingsDoing(GlobalAction::Help), "|") + ") cmd=help; (( i += 1 )); break ;;\n";
  s += "      (" + joined(spellingsDoing(GlobalAction::Version), "|") + ") return ;;\n";
  s += "      (*) cmd=$words[i]; (( i += 1 )); break ;;\n"
       "    esac\n"
       "  done\n"
       "  if [[ -z $cmd ]]; then\n"
       "    compadd -- " +
       firstWords() +
       "\n"
       "    return\n"
       "  fi\n"
       "  if (( i < CURRENT )); then\n"
       "    case \"$cmd $words[i]\" in\n"
       "      (" +
       joined(quotedAll(subPaths()), "|") +
       ") cmd+=\" $words[i]\" ;;\n"
       "    esac\n"
       "  fi\n"
       "  case $cmd in\n";
  // The words are passed to compadd unquoted so that each becomes one candidate. _files follows,
  // so file names are offered beside the words; an unknown command gets file names only.
  for (const Entry& e : entries()) s += "    (" + pathPattern(e.Path) + ") compadd -- " + e.Words + "; _files ;;\n";
  s += "    (*) _files ;;\n"
       "  esac\n"
       "}\n"
       "if [[ $zsh_eval_context[-1] == loadautofunc ]]; then\n"
       "  _" +
       fn +
       " \"$@\"\n"
       "else\n"
       "  compdef _" +
       fn + " " + program +
       "\n"
       "fi\n";
  return s;
}

// __<fn>_path prints the command path before the cursor, and __<fn>_at compares that path with its
// argument. Each complete line is guarded by such a comparison. A valued option still waiting for
// its value prints its own main name as the path, which selects its file or directory line.
std::string fish(const std::string& program) {
  std::string fn = functionName(program);
  std::string s = "# fish completion for " + program + "\nfunction __" + fn +
                  "_path --description 'The command path before the cursor'\n"
                  "    set -l words (commandline -opc)\n"
                  "    set -e words[1]\n"
                  "    set -l cmd\n"
                  "    while set -q words[1]\n"
                  "        switch $words[1]\n";
  for (const GlobalOption* option : valuedGlobals()) {
    s += "            case " + joined(spellingsOf(*option), " ") +
         "\n"
         "                set -q words[2]; or begin; printf '%s\\n' " +
         option->Name +
         "; return; end\n"
         "                set -e words[1..2]\n";
  }
  // Quoted so that fish matches "=*" as a pattern rather than expanding it against file names.
  s += "            case " + joined(quotedAll(passedOver()), " ") +
       "\n"
       "                set -e words[1]\n"
       "            case " +
       joined(spellingsDoing(GlobalAction::Help), " ") +
       "\n"
       "                set cmd help\n"
       "                set -e words[1]\n"
       "                break\n"
       "            case " +
       joined(spellingsDoing(GlobalAction::Version), " ") +
       "\n"
       "                printf '%s\\n' --version\n"
       "                return\n"
       "            case '*'\n"
       "                set cmd $words[1]\n"
       "                set -e words[1]\n"
       "                break\n"
       "        end\n"
       "    end\n"
       "    if set -q words[1]; and contains -- \"$cmd $words[1]\" " +
       joined(quotedAll(subPaths()), " ") +
       "\n"
       "        set cmd \"$cmd $words[1]\"\n"
       "    end\n"
       "    printf '%s\\n' $cmd\n"
       "end\n"
       "function __" +
       fn +
       "_at --description 'Whether the command path before the cursor is the one given'\n"
       "    set -l path (__" +
       fn +
       "_path)\n"
       "    test \"$path\" = \"$argv[1]\"\n"
       "end\n";
  std::string at = "complete -c " + program + " -n \"__" + fn + "_at ";
  // The empty path means no command has been typed yet. -f keeps file names out there, so only
  // commands and global options are offered.
  s += at + "''\" -f -a " + quote(firstWords()) + "\n";
  for (const GlobalOption* option : valuedGlobals()) {
    s += at + option->Name + "\"" +
         (option->Action == GlobalAction::Directory ? " -f -a '(__fish_complete_directories)'" : " -F") + "\n";
  }
  // There is no -f here, so fish still offers file names beside the words of the path.
  for (const Entry& e : entries()) s += at + "'" + e.Path + "'\" -a " + quote(e.Words) + "\n";
  return s;
}

// PowerShell's operators -eq and -like ignore letter case; the options' spellings do not.
std::string powershellTest(const std::vector<std::string>& spellings, const char* op) {
  std::vector<std::string> tests;
  for (const std::string& spelling : spellings) tests.push_back("$w " + std::string(op) + " '" + spelling + "'");
  return joined(tests, " -or ");
}

// $subs maps each command path to its blank-separated words. $n excludes the word being completed
// when it is not empty. The scan mirrors that of the other shells; a command without an entry
// returns no candidates. The chosen words are filtered by prefix against $wordToComplete.
std::string powershell(const std::string& program) {
  std::string s = "# PowerShell completion for " + program + "\nRegister-ArgumentCompleter -Native -CommandName '" +
                  program + "','" + program +
                  ".exe' -ScriptBlock {\n"
                  "  param($wordToComplete, $commandAst, $cursorPosition)\n"
                  "  $words = @($commandAst.CommandElements | ForEach-Object { $_.ToString() })\n"
                  "  $subs = @{\n";
  for (const Entry& e : entries()) s += "    '" + e.Path + "' = '" + e.Words + "'\n";
  std::vector<std::string> valued;
  for (const GlobalOption* option : valuedGlobals()) {
    std::vector<std::string> spellings = spellingsOf(*option);
    valued.insert(valued.end(), spellings.begin(), spellings.end());
  }
  // NoColor spellings are matched exactly. From passedOver only the "=*" forms are kept, to be
  // matched as wildcards with -clike.
  std::vector<std::string> exact = spellingsDoing(GlobalAction::NoColor), like;
  for (const std::string& word : passedOver()) {
    if (word.ends_with("=*")) like.push_back(word);
  }
  s += "  }\n"
       "  $n = $words.Count\n"
       "  if ($wordToComplete -ne '') { $n -= 1 }\n"
       "  $cmd = ''\n"
       "  $i = 1\n"
       "  while ($i -lt $n) {\n"
       "    $w = $words[$i]\n"
       "    if (" +
       powershellTest(valued, "-ceq") +
       ") { if ($i + 1 -ge $n) { return }; $i += 2 }\n"
       "    elseif (" +
       powershellTest(like, "-clike") + " -or " + powershellTest(exact, "-ceq") +
       ") { $i += 1 }\n"
       "    elseif (" +
       powershellTest(spellingsDoing(GlobalAction::Help), "-ceq") +
       ") { $cmd = 'help'; $i += 1; break }\n"
       "    elseif (" +
       powershellTest(spellingsDoing(GlobalAction::Version), "-ceq") +
       ") { return }\n"
       "    else { $cmd = $w; $i += 1; break }\n"
       "  }\n"
       "  if ($cmd -eq '') { $candidates = '" +
       firstWords() +
       "' } else {\n"
       "    if ($i -lt $n -and $subs.ContainsKey(\"$cmd $($words[$i])\")) { $cmd = \"$cmd $($words[$i])\" }\n"
       "    if ($subs.ContainsKey($cmd)) { $candidates = $subs[$cmd] } else { return }\n"
       "  }\n"
       "  $candidates.Split(' ') | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object { "
       "[System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_) }\n"
       "}\n";
  return s;
}

}  // namespace

// Exactly one word, the shell name, is accepted; a missing, extra or unknown word prints the usage
// line and returns 2. The script names invocation.Program, so it completes the name under which
// the program was run.
int completionCommand(const project::Invocation& invocation, const project::Words& words) {
  if (words.size() != 1) {
    project::usage(invocation, "completion");
    return 2;
  }
  const std::string& shell = words[0];
  std::string script;
  if (shell == "bash") {
    script = bash(invocation.Program);
  } else if (shell == "zsh") {
    script = zsh(invocation.Program);
  } else if (shell == "fish") {
    script = fish(invocation.Program);
  } else if (shell == "powershell") {
    script = powershell(invocation.Program);
  } else {
    project::usage(invocation, "completion");
    return 2;
  }
  *invocation.Out << script;
  return 0;
}

}  // namespace pelg::cli
