// completion bash|zsh|fish|powershell: a completion script built from the
// command table and the tables of AI tools, so it lists what this build knows.

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app.h"
#include "clients/agent_tools.h"
#include "clients/client_table.h"
#include "platform/quote.h"
#include "platform/text.h"

namespace pelg::cli {

namespace {

std::string commandWords() {
  std::vector<std::string> names;
  for (const Command& command : commandTable()) names.push_back(command.Name);
  return joined(names, " ");
}

// The words offered after each command; version, engine and doctor take none.
std::map<std::string, std::string> optionWords() {
  return {
      {"agent", "install list --for " + joined(clients::agentToolNames(), " ") +
                    " all --stack ts python java go other --print --force --dry-run"},
      {"analyze",
       "--format --module --feature --include --exclude --changed --baseline --write-baseline --min-confidence "
       "--max-files --max-hits --derive -o"},
      {"check", "--json"},
      {"compile", "--all -o --output"},
      {"completion", "bash zsh fish powershell"},
      {"derive", "--schema --pointer --id --entity --scope --version --title --tests --codes-from -o --check --propose"},
      {"evaluate", "--bundle --manifest --channel --conformance-operators"},
      {"help", commandWords()},
      {"init", "--name --id-prefix --lang --from --agent --mcp --command --ci --force --dry-run"},
      {"manifest", "--bundle --manifest --channel -o"},
      {"mcp", "install --root --read-only --list-tools " + joined(clients::clientNames(), " ") +
                  " all --scope --print --file --command --name --force"},
      {"proposals", "list show accept reject --status --json --diff --force --reason"},
      {"test", "--json"},
  };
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

std::vector<Entry> entries() {
  std::map<std::string, std::string> words = optionWords();
  std::vector<Entry> list;
  for (const std::string& command : sortedKeys(words)) list.push_back({command, words[command]});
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

int completionCommand(const project::Invocation& cli, const project::Words& words) {
  if (words.size() != 1) {
    project::usage(cli, "completion");
    return 2;
  }
  const std::string& shell = words[0];
  std::string script;
  if (shell == "bash") {
    script = bash(cli.Program);
  } else if (shell == "zsh") {
    script = zsh(cli.Program);
  } else if (shell == "fish") {
    script = fish(cli.Program);
  } else if (shell == "powershell") {
    script = powershell(cli.Program);
  } else {
    project::usage(cli, "completion");
    return 2;
  }
  *cli.Out << script;
  return 0;
}

}  // namespace pelg::cli
