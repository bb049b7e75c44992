// The init command: writes a new project's scaffold, keeps .gitignore naming the work
// directory, then runs the analysis, agent and MCP commands it was asked to chain, in
// process, and exits with the largest status of all.

#include <algorithm>
#include <optional>
#include <ostream>

#include "clients/client_table.h"
#include "commands/commands.h"
#include "platform/atomic_write.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "project/args.h"
#include "project/command_options.h"
#include "project/config_languages.h"
#include "project/file_writing.h"
#include "project/output.h"
#include "project/paths.h"
#include "project/split_list.h"
#include "project/terminal_text.h"
#include "project/usage.h"
#include "setup/agent_command.h"
#include "setup/init_scaffold.h"
#include "setup/init_workflow.h"
#include "setup/mcp_install.h"
#include "setup/setup_commands.h"

namespace pelg::setup {

namespace {

// What the words asked for, settled before anything is written.
struct InitPlan {
  std::string Named;  // the directory word as resolved against -C; empty when none was given
  std::string Dir;    // absolute
  std::string Name;
  std::string IDPrefix;
  std::vector<std::string> Languages;
  std::string CI;
};

// The commands init chains work on the new project and on nothing else: its directory
// is theirs, and no --config or confinement of the caller carries over (its read and scan limits do).
project::Invocation chainedContext(const project::Invocation& invocation, const std::string& dir) {
  project::Invocation child;
  child.Program = invocation.Program;
  child.In = invocation.In;
  child.Out = invocation.Out;
  child.Err = invocation.Err;
  child.Dir = dir;
  child.ReadLimit = invocation.ReadLimit;
  child.ScanLimit = invocation.ScanLimit;
  return child;
}

// What init writes besides its scaffold (which writeFiles judges itself), judged before
// the first file is written: the ignore file, and the agent files and the MCP
// registrations in the project it was asked to chain.
Status checkBeforeWriting(const project::Invocation& invocation, const InitPlan& plan, const project::ParsedArgs& args) {
  const std::string ignore = files::join(plan.Dir, ".gitignore");
  if (Status links = files::checkLinksWithin(plan.Dir, ignore); !links) return links;
  if (Status kind = files::checkProjectFileKind(ignore); !kind) return kind;
  const project::Invocation child = chainedContext(invocation, plan.Dir);
  if (const std::string& tools = args.get("agent"); !tools.empty()) {
    // The install that follows takes its stacks from the pelg.yaml written first.
    if (Status agents = checkAgentInstall(child, plan.Dir, tools, joined(plan.Languages, ",")); !agents) return agents;
  }
  if (const std::string& clients = args.get("mcp"); !clients.empty()) {
    return checkMcpInstall(child, plan.Dir, project::splitList(clients, clients::clientNames()));
  }
  return Status();
}

int runChained(const project::Invocation& invocation, const InitPlan& plan, const project::ParsedArgs& args,
               bool dryRun) {
  const project::Invocation child = chainedContext(invocation, plan.Dir);
  std::ostream& out = *invocation.Out;
  int status = 0;

  if (const std::string& from = args.get("from"); !from.empty()) {
    out << "\nAnalyzing " << from << "\n";
    auto target = files::abs(project::path(invocation, from));
    if (!target) return std::max(status, project::fail(invocation, target.error()));
    project::Words words = {*target, "--format", "md"};
    if (!dryRun) {
      words = {*target, "--derive", "--format", "md", "-o", files::join(plan.Dir, ".pelg/analysis.md")};
    }
    status = std::max(status, commands::analyzeCommand(child, words));
  }

  if (const std::string& tools = args.get("agent"); !tools.empty()) {
    out << "\n";
    // One word, so that a value beginning with "-" stays the value of --for.
    project::Words words = {"install", "--for=" + tools};
    if (args.has("--force")) words.push_back("--force");
    if (dryRun) words.push_back("--dry-run");
    status = std::max(status, agentCommand(child, words));
  }

  if (const std::string& clients = args.get("mcp"); !clients.empty()) {
    out << "\n";
    project::Words words;
    if (dryRun) words.push_back("--print");
    if (const std::string& command = args.get("command"); !command.empty()) words.push_back("--command=" + command);
    // The names come after "--": a piece of the list that begins with "-" is an unknown
    // client to mcp install, never one of its options.
    words.push_back("--");
    for (const std::string& name : project::splitList(clients, clients::clientNames())) words.push_back(name);
    status = std::max(status, mcpInstall(child, words));
  }
  return status;
}

}  // namespace

int initCommand(const project::Invocation& invocation, const project::Words& words) {
  auto args = project::optionsOf("init").parse(words);
  if (!args) {
    return project::misuse(invocation, "init", args.error().message());
  }
  if (args->Positionals.size() > 1) {
    project::usage(invocation, "init");
    return 2;
  }

  InitPlan plan;
  std::string dir = invocation.Dir.empty() ? "." : invocation.Dir;
  if (!args->Positionals.empty()) dir = plan.Named = project::path(invocation, args->Positionals[0]);
  auto absolute = files::abs(dir);
  if (!absolute) return project::fail(invocation, absolute.error());
  plan.Dir = *absolute;
  plan.Name = args->get("name").empty() ? files::base(plan.Dir) : args->get("name");
  plan.IDPrefix = args->get("id-prefix").empty() ? idPrefixFor(plan.Name) : args->get("id-prefix");
  plan.Languages = project::splitList(args->get("lang"), project::languageNames());
  plan.CI = args->get("ci");
  if (plan.CI.empty()) plan.CI = insideGit(plan.Dir) ? "github" : "none";

  if (!validIDPrefix(plan.IDPrefix)) {
    return project::complain(
        invocation, "init",
        "--id-prefix " + quote(plan.IDPrefix) + " must be dot-separated lower-case segments, like acme.payments", 2);
  }
  for (const std::string& language : plan.Languages) {
    if (project::languageTable().count(language) == 0) {
      return project::complain(
          invocation, "init",
          "unknown language " + quote(language) + " (" + joined(project::languageNames(), ", ") + ")", 2);
    }
  }
  if (const std::string& command = args->get("command"); !command.empty() && command != "npx" && command != "binary") {
    return project::complain(invocation, "init", "--command is npx or binary", 2);
  }
  if (plan.CI != "github" && plan.CI != "none") {
    return project::complain(invocation, "init", "--ci is github or none", 2);
  }

  std::ostream& out = *invocation.Out;
  out << invocation.Program << " init " << plan.Dir << " (" << plan.Name << ", ids " << plan.IDPrefix << ".*)\n";
  const bool dryRun = args->has("--dry-run");
  // A dry run refuses what the run would: judging writes nothing.
  if (Status judged = checkBeforeWriting(invocation, plan, *args); !judged) return project::fail(invocation, judged.error());
  // The workflow stands with the scaffold unless it belongs at the top of the work tree, where
  // it is judged before the scaffold's first write and written after it.
  std::vector<project::FileWrite> scaffold = scaffoldFiles(plan.Name, plan.IDPrefix, plan.Languages);
  std::optional<WorkflowPlace> workflow;
  if (plan.CI == "github") workflow = workflowPlace(plan.Dir, invocation.ReadLimit);
  const bool atTop = workflow && workflow->Root != plan.Dir;
  if (workflow && !atTop) scaffold.push_back(workflow->File);
  if (atTop) {
    if (auto judged = project::checkWrites(workflow->Root, {workflow->File}); !judged) {
      return project::fail(invocation, judged.error());
    }
  }
  project::WriteReport report =
      project::writeFiles(plan.Dir, scaffold, args->has("--force"), dryRun, invocation.ReadLimit);
  if (atTop && report.Status) {
    project::WriteReport top =
        project::writeFiles(workflow->Root, {workflow->File}, args->has("--force"), dryRun, invocation.ReadLimit);
    for (project::WriteOutcome& outcome : top.Outcomes) {
      report.Outcomes.push_back({workflow->Shown, outcome.Action, outcome.Through});
    }
    report.Status = top.Status;
  }
  for (const project::WriteOutcome& outcome : report.Outcomes) {
    out << "  " << padded(outcome.Action, 12) << " " << outcome.shown() << "\n";
    if (workflow && !workflow->Note.empty() && outcome.Path == workflow->File.Path) {
      out << "  " << padded("note", 12) << " " << workflow->Note << "\n";
    }
  }
  if (!report.Status) return project::fail(invocation, report.Status.error());

  if (!dryRun) {
    auto changed = ensureLine(plan.Dir, files::join(plan.Dir, ".gitignore"), ".pelg/", invocation.ReadLimit);
    if (!changed) return project::fail(invocation, changed.error());
    if (*changed) out << "  " << padded("updated", 12) << " .gitignore (.pelg/)\n";
  }

  int status = runChained(invocation, plan, *args, dryRun);
  if (dryRun) return status;

  // A name holding a control character is shown in its escaped form, never written raw.
  out << "\nNext:\n";
  if (!plan.Named.empty()) out << "  cd " << project::terminalName(plan.Named) << "\n";
  out << "  " << invocation.Program << " check            # lint and run the golden tests\n";
  out << "  " << invocation.Program << " compile --all    # bundles in build/rules/\n";
  if (const std::string& from = args->get("from"); !from.empty()) {
    out << "  " << invocation.Program << " proposals list   # rulesets derived from " << project::terminalName(from)
        << ", waiting for review\n";
  }
  return status;
}

}  // namespace pelg::setup
