// The init command: writes a new project's scaffold, keeps .gitignore naming the work
// directory, then runs the analysis, agent and MCP commands it was asked to chain, in
// process, and exits with the largest status of all.

#include <algorithm>
#include <ostream>

#include "cli/app.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/config_languages.h"
#include "cli/file_writing.h"
#include "cli/init_scaffold.h"
#include "cli/output.h"
#include "cli/paths.h"
#include "cli/split_list.h"
#include "clients/client_table.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "platform/text.h"

namespace pelg::cli {

namespace {

// What the words asked for, settled before anything is written.
struct InitPlan {
  std::string named;  // the directory word as resolved against -C; empty when none was given
  std::string dir;    // absolute
  std::string name;
  std::string idPrefix;
  std::vector<std::string> languages;
  std::string ci;
};

// The commands init chains work on the new project and on nothing else: its directory
// is theirs, and no --config or confinement of the caller carries over.
Cli chainedContext(const Cli& cli, const std::string& dir) {
  Cli child;
  child.program = cli.program;
  child.in = cli.in;
  child.out = cli.out;
  child.err = cli.err;
  child.dir = dir;
  return child;
}

int runChained(const Cli& cli, const InitPlan& plan, const ParsedArgs& args, bool dryRun) {
  const Cli child = chainedContext(cli, plan.dir);
  std::ostream& out = *cli.out;
  int status = 0;

  if (const std::string& from = args.get("--from"); !from.empty()) {
    out << "\nAnalyzing " << from << "\n";
    auto target = files::abs(path(cli, from));
    if (!target) return std::max(status, fail(cli, target.error()));
    Words words = {*target, "--format", "md"};
    if (!dryRun) {
      words = {*target, "--derive", "--format", "md", "-o", files::join(plan.dir, ".pelg/analysis.md")};
    }
    status = std::max(status, analyzeCommand(child, words));
  }

  if (const std::string& tools = args.get("--agent"); !tools.empty()) {
    out << "\n";
    // One word, so that a value beginning with "-" stays the value of --for.
    Words words = {"install", "--for=" + tools};
    if (args.has("--force")) words.push_back("--force");
    if (dryRun) words.push_back("--dry-run");
    status = std::max(status, agentCommand(child, words));
  }

  if (const std::string& clients = args.get("--mcp"); !clients.empty()) {
    out << "\n";
    Words words = {"install"};
    if (dryRun) words.push_back("--print");
    // The names come after "--": a piece of the list that begins with "-" is an unknown
    // client to mcp install, never one of its options.
    words.push_back("--");
    for (const std::string& name : splitList(clients, clientNames())) words.push_back(name);
    status = std::max(status, mcpCommand(child, words));
  }
  return status;
}

}  // namespace

int initCommand(const Cli& cli, const Words& words) {
  const ValuedOptions valued = {{"--name", "--name"}, {"--id-prefix", "--id-prefix"}, {"--lang", "--lang"},
                                {"--from", "--from"}, {"--agent", "--agent"},         {"--mcp", "--mcp"},
                                {"--ci", "--ci"}};
  auto args = parseArgs(words, valued, {"--force", "--dry-run"});
  if (!args) {
    *cli.err << cli.program << " init: " << args.error().message() << "\n";
    usage(cli, "init");
    return 2;
  }
  if (args->positionals.size() > 1) {
    usage(cli, "init");
    return 2;
  }

  InitPlan plan;
  std::string dir = cli.dir.empty() ? "." : cli.dir;
  if (!args->positionals.empty()) dir = plan.named = path(cli, args->positionals[0]);
  auto absolute = files::abs(dir);
  if (!absolute) return fail(cli, absolute.error());
  plan.dir = *absolute;
  plan.name = args->get("--name").empty() ? files::base(plan.dir) : args->get("--name");
  plan.idPrefix = args->get("--id-prefix").empty() ? idPrefixFor(plan.name) : args->get("--id-prefix");
  plan.languages = splitList(args->get("--lang"), languageNames());
  plan.ci = args->get("--ci");
  if (plan.ci.empty()) plan.ci = insideGit(plan.dir) ? "github" : "none";

  if (!validIDPrefix(plan.idPrefix)) {
    *cli.err << cli.program << " init: --id-prefix " << quote(plan.idPrefix)
             << " must be dot-separated lower-case segments, like acme.payments\n";
    return 2;
  }
  for (const std::string& language : plan.languages) {
    if (languageTable().count(language) == 0) {
      *cli.err << cli.program << " init: unknown language " << quote(language) << " ("
               << joined(languageNames(), ", ") << ")\n";
      return 2;
    }
  }
  if (plan.ci != "github" && plan.ci != "none") {
    *cli.err << cli.program << " init: --ci is github or none\n";
    return 2;
  }

  std::ostream& out = *cli.out;
  out << cli.program << " init " << plan.dir << " (" << plan.name << ", ids " << plan.idPrefix << ".*)\n";
  const bool dryRun = args->has("--dry-run");
  WriteReport report = writeFiles(plan.dir, scaffoldFiles(plan.name, plan.idPrefix, plan.languages, plan.ci == "github"),
                                  args->has("--force"), dryRun);
  for (const WriteOutcome& outcome : report.outcomes) out << "  " << padded(outcome.Action, 12) << " " << outcome.Path << "\n";
  if (!report.status) return fail(cli, report.status.error());

  if (!dryRun) {
    auto changed = ensureLine(files::join(plan.dir, ".gitignore"), ".pelg/");
    if (!changed) return fail(cli, changed.error());
    if (*changed) out << "  " << padded("updated", 12) << " .gitignore (.pelg/)\n";
  }

  int status = runChained(cli, plan, *args, dryRun);
  if (dryRun) return status;

  out << "\nNext:\n";
  if (!plan.named.empty()) out << "  cd " << plan.named << "\n";
  out << "  " << cli.program << " check            # lint and run the golden tests\n";
  out << "  " << cli.program << " compile --all    # bundles in build/rules/\n";
  if (const std::string& from = args->get("--from"); !from.empty()) {
    out << "  " << cli.program << " proposals list   # rulesets derived from " << from << ", waiting for review\n";
  }
  return status;
}

}  // namespace pelg::cli
