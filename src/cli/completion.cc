// completion bash|zsh|fish|powershell: a completion script built from the
// command table and the commands' option tables, so it lists what this build knows.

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

namespace pelg::cli {

namespace {

std::string commandWords() {
  std::vector<std::string> names;
  for (const Command& command : commandTable()) names.push_back(command.Name);
  return joined(names, " ");
}

std::string functionName(std::string_view program) {
  std::string name(program);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

struct Entry {
  std::string Command;
  std::string Words;
};

// The words offered after each command, the commands in byte order: those of
// its own option table and of its sub-commands' (project/command_options.h),
// each once, in table order. A command that offers none has no entry.
std::vector<Entry> entries() {
  std::map<std::string, std::vector<std::string>> offered;
  for (const project::CommandOptions& table : project::commandOptions()) {
    std::vector<std::string>& words = offered[table.Command.substr(0, table.Command.find(' '))];
    auto offer = [&words](const std::string& word) {
      if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
    };
    for (const std::string& word : table.Words) offer(word);
    for (const project::Option& option : table.Options) {
      offer(option.Name);
      for (const std::string& value : option.Completes) offer(value);
    }
  }
  std::vector<Entry> list;
  for (const auto& [command, words] : offered) {
    if (!words.empty()) list.push_back({command, joined(words, " ")});
  }
  return list;
}

std::string bash(const std::string& program) {
  std::string fn = functionName(program);
  std::string s = "# bash completion for " + program + "\n_" + fn +
                  "() {\n"
                  "  local cur=${COMP_WORDS[COMP_CWORD]} cmd=${COMP_WORDS[1]}\n"
                  "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
                  "    COMPREPLY=($(compgen -W " +
                  quote(commandWords()) +
                  " -- \"$cur\")); return\n"
                  "  fi\n"
                  "  case \"$cmd\" in\n";
  for (const Entry& e : entries()) {
    s += "    " + e.Command + ") COMPREPLY=($(compgen -W " + quote(e.Words) + " -- \"$cur\")) ;;\n";
  }
  s += "  esac\n"
       "  [ ${#COMPREPLY[@]} -eq 0 ] && COMPREPLY=($(compgen -f -- \"$cur\"))\n"
       "}\n"
       "complete -o default -F _" +
       fn + " " + program + "\n";
  return s;
}

std::string zsh(const std::string& program) {
  std::string fn = functionName(program);
  std::string s = "#compdef " + program + "\n_" + fn +
                  "() {\n"
                  "  if (( CURRENT == 2 )); then\n"
                  "    compadd -- " +
                  commandWords() +
                  "\n"
                  "    return\n"
                  "  fi\n"
                  "  case $words[2] in\n";
  for (const Entry& e : entries()) s += "    " + e.Command + ") compadd -- " + e.Words + "; _files ;;\n";
  s += "    *) _files ;;\n"
       "  esac\n"
       "}\n"
       "compdef _" +
       fn + " " + program + "\n";
  return s;
}

std::string fish(const std::string& program) {
  std::string s = "# fish completion for " + program + "\ncomplete -c " + program +
                  " -n __fish_use_subcommand -f -a " + quote(commandWords()) + "\n";
  for (const Entry& e : entries()) {
    s += "complete -c " + program + " -n '__fish_seen_subcommand_from " + e.Command + "' -a " + quote(e.Words) + "\n";
  }
  return s;
}

std::string powershell(const std::string& program) {
  std::string s = "# PowerShell completion for " + program + "\nRegister-ArgumentCompleter -Native -CommandName '" +
                  program + "','" + program +
                  ".exe' -ScriptBlock {\n"
                  "  param($wordToComplete, $commandAst, $cursorPosition)\n"
                  "  $words = $commandAst.CommandElements | ForEach-Object { $_.ToString() }\n"
                  "  $subs = @{\n";
  for (const Entry& e : entries()) s += "    '" + e.Command + "' = '" + e.Words + "'\n";
  s += "  }\n"
       "  if ($words.Count -le 2 -and -not ($words.Count -eq 2 -and $wordToComplete -eq '')) { $candidates = '" +
       commandWords() +
       "' } elseif ($subs.ContainsKey($words[1])) { $candidates = $subs[$words[1]] } else { return }\n"
       "  $candidates.Split(' ') | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object { "
       "[System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_) }\n"
       "}\n";
  return s;
}

}  // namespace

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
