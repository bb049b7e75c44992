// The completion scripts in the shells themselves: what each offers for a line
// typed up to the cursor, installed the way `help completion` says.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_support.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/result.h"

namespace pelg::cli {
namespace {

using testing::run;
using testing::TempDir;

// Types each line of a file, then a Tab, into an interactive bash or zsh on a
// terminal, and prints a line for each: the words its completion offered. bash's
// function is wrapped to show what it answered; zsh's compadd shows what it was
// given, and every completion, however it ends, shows where it ends.
const char* const kTerminalDriver = R"(zmodload zsh/zpty || exit 3
mode=$1 script=$2 cases=$3 n=0
sync() {
  (( n += 1 ))
  zpty -w sh "$1; echo \"@@\$(( $n + 1000 ))@@\""
  zpty -r sh out "*@@$(( n + 1000 ))@@*" || exit 4
}
if [[ $mode == bash ]]; then
  zpty sh TERM=xterm bash --norc --noprofile -i
  sync "PS1='> '; source ${(q)script}"
  sync "_probe() { _pelg \"\$@\"; printf '<<%s>>' \"\${COMPREPLY[*]}\"; COMPREPLY=(); printf '<<done>>'; }"
  sync 'complete -o default -F _probe pelg'
else
  zpty sh TERM=xterm zsh -f -i
  if [[ $mode == zsh-fpath ]]; then
    sync "PS1='> '; fpath=(${(q)script:h} \$fpath); autoload -Uz compinit; compinit -u -D"
  else
    sync "PS1='> '; autoload -Uz compinit; compinit -u -D; source ${(q)script}"
  fi
  sync 'compadd() { local -a got; builtin compadd -O got "$@"; print -rn -- "<<${(j: :)got}>>"; }'
  sync '_probe_done() { print -rn -- "<<done>>"; }'
fi
while IFS= read -r line; do
  [[ $mode == bash ]] || sync 'comppostfuncs=(_probe_done)'
  zpty -n -w sh "$line"$'\t'
  zpty -r sh out '*<<done>>*' || exit 5
  out=${out%%<<done>>*}
  words=()
  while [[ $out == *'<<'*'>>'* ]]; do
    out=${out#*<<}
    words+=(${=${out%%>>*}})
    out=${out#*>>}
  done
  print -r -- "$words"
  zpty -n -w sh $'\x15'
done < $cases
zpty -d sh
)";

// Asks fish what it completes for each line given.
const char* const kFishDriver =
    "for line in $argv; echo (complete -C $line | string split -f1 \\t); end";

using Offered = std::vector<std::set<std::string>>;

// A shell with the program's script installed, in a directory that holds a
// directory "adir" and a file "afile", which are offered where names of files are.
class ShellSession {
 public:
  ShellSession() {
    dir_.write("work/afile", "");
    dir_.write("work/adir/inside", "");
  }

  // What the shell offers for each line: bash sourcing its script, zsh finding
  // its script in $fpath ("zsh-fpath") or sourcing it ("zsh-source"), fish
  // sourcing it ("fish") or finding it among its completions ("fish-path").
  // An error text when the shell cannot be run.
  Result<Offered> complete(const std::string& mode, const std::vector<std::string>& lines) const {
    const bool fish = mode.starts_with("fish");
    auto shell = process::findProgram(fish ? "fish" : "zsh");
    if (!shell) return Error((fish ? "fish" : "zsh") + std::string(" is not installed"));
    const std::string shellName = fish ? "fish" : mode == "bash" ? "bash" : "zsh";
    const std::string script =
        dir_.write(mode == "zsh-fpath" ? "fpath/_pelg" : mode == "fish-path" ? "fish/pelg.fish" : "script",
                   run({"completion", shellName}).Out);
    process::RunOptions options;
    options.Dir = dir_ / "work";
    options.Timeout = std::chrono::minutes(2);
    options.Environment = {"HOME=" + dir_.path(), "XDG_CONFIG_HOME=" + (dir_ / "config"),
                           "XDG_DATA_HOME=" + (dir_ / "data"), "XDG_CACHE_HOME=" + (dir_ / "cache")};
    std::vector<std::string> arguments;
    if (fish) {
      // fish looks for the completions of a command it knows: the program is installed.
      std::string load = mode == "fish" ? "source " + script + "; "
                                        : "set -p fish_complete_path " + files::dir(script) + "; function pelg; end; ";
      arguments = {"--no-config", "-c", load + kFishDriver, "--"};
      arguments.insert(arguments.end(), lines.begin(), lines.end());
    } else {
      std::string cases;
      for (const std::string& line : lines) cases += line + "\n";
      arguments = {"-f", dir_.write("driver.zsh", kTerminalDriver), mode, script, dir_.write("cases", cases)};
    }
    auto finished = process::run(*shell, arguments, options);
    if (!finished) return finished.error();
    if (!finished->ok()) return Error(mode + ": " + finished->outcome().error().message() + "\n" + finished->Err);
    Offered offered;
    std::istringstream answer(finished->Out);
    for (std::string line; std::getline(answer, line);) {
      std::istringstream words(line);
      std::set<std::string>& set = offered.emplace_back();
      for (std::string word; words >> word;) set.insert(word.ends_with("/") ? word.substr(0, word.size() - 1) : word);
    }
    if (offered.size() != lines.size()) return Error(mode + " answered " + finished->Out);
    return offered;
  }

 private:
  TempDir dir_;
};

// A line typed up to the cursor, words that must be offered there and words that must not.
struct CompletionCase {
  std::string Line;
  std::set<std::string> Offers;
  std::set<std::string> NotOffers;
  bool Exactly = false;  // nothing but Offers
};

TEST(CompletionShellsTest, EachShellCompletesTheCommandPathAfterTheGlobalOptions) {
  // The first line is the first completion the shell makes: zsh then loads the
  // function from $fpath, and must complete with it at once.
  const std::vector<CompletionCase> cases = {
      {"pelg ", {"check", "mcp", "help", "-C", "--config", "--no-color"}, {"afile", "--json"}},
      {"pelg -C dir ch", {"check"}, {}, true},
      {"pelg --no-color ", {"check", "mcp", "-C"}, {"afile"}},
      {"pelg mcp ", {"install", "--root", "--list-tools"}, {"--print", "claude"}},
      {"pelg mcp --", {"--root", "--http", "--hosted"}, {"--print", "--file", "--url"}},
      {"pelg -C=d --config x.yaml --no-color mcp --", {"--root", "--http", "--hosted"}, {"--print", "--file", "--url"}},
      {"pelg mcp install --", {"--print", "--file", "--url", "--scope"}, {"--http", "--hosted", "--root"}},
      {"pelg mcp install cl", {"claude", "cline"}, {}, true},
      {"pelg -C= mcp install --p", {"--print"}, {}, true},
      {"pelg -C = check --j", {"--json"}, {}, true},
      {"pelg -C a:b=c check --j", {"--json"}, {}, true},
      {"pelg -C \"a dir\" --config 'x y.yaml' mcp --h", {"--hosted", "--http"}, {}, true},
      {"pelg -C ", {"adir"}, {"check", "-C"}},
      {"pelg --config ", {"afile"}, {"check", "-C"}},
      {"pelg -h ", {"check", "mcp"}, {"-C"}},
      {"pelg agent install --f", {"--for", "--force"}, {}, true},
      {"pelg agent ", {"install", "list"}, {"--for", "--print"}},
  };
  std::vector<std::string> lines;
  for (const CompletionCase& c : cases) lines.push_back(c.Line);
  ShellSession session;
  for (const char* mode : {"bash", "zsh-fpath", "zsh-source", "fish", "fish-path"}) {
    Result<Offered> offered = session.complete(mode, lines);
    if (!offered && offered.error().message().ends_with(" is not installed")) {
      GTEST_SKIP() << offered.error().message() << " (scripts/install-deps --peers installs it)";
    }
    ASSERT_TRUE(offered.ok()) << offered.error().message();
    for (size_t i = 0; i < cases.size(); ++i) {
      const std::set<std::string>& got = (*offered)[i];
      std::string shown;
      for (const std::string& word : got) shown += " " + word;
      for (const std::string& word : cases[i].Offers) {
        EXPECT_TRUE(got.count(word)) << mode << " [" << cases[i].Line << "] does not offer " << word << ":" << shown;
      }
      for (const std::string& word : cases[i].NotOffers) {
        EXPECT_FALSE(got.count(word)) << mode << " [" << cases[i].Line << "] offers " << word << ":" << shown;
      }
      if (cases[i].Exactly) {
        EXPECT_EQ(got, cases[i].Offers) << mode << " [" << cases[i].Line << "]";
      }
    }
  }
}

}  // namespace
}  // namespace pelg::cli
