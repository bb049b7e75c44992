/*
 * Runs the "agent" command. For "agent install", it chooses the tools and the languages, taking
 * each from its flag, then from pelg.yaml, then from what it finds in the project. agentFiles
 * turns that choice into a plan, and every write is checked before any is made. Files the program
 * manages are then written with overwrite, and user files are written only under --force, with the
 * outcomes printed sorted by path. "agent list" prints, for each known tool, the files it writes
 * beyond the shared ones, followed by the languages it detects. agentChoice and checkAgentInstall
 * give other commands the same validation without writing anything.
 */
#include "setup/agent_command.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <set>

#include "clients/agent_tools.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "project/command_options.h"
#include "project/config.h"
#include "project/config_glob.h"
#include "project/config_languages.h"
#include "project/file_writing.h"
#include "project/output.h"
#include "project/split_list.h"
#include "project/usage.h"
#include "setup/agent_plan.h"
#include "setup/setup_commands.h"

namespace pelg::setup {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Folders that language detection never enters: hidden, dependency and build output.
bool skippedForLanguages(const std::string& name) {
  static const std::set<std::string> skipped = {"node_modules", "vendor", "dist", "build", "target"};
  // The match is on the exact name only, so "Build" or "node_modules2" are still entered; an empty
  // name is skipped as well.
  return name.empty() || name[0] == '.' || skipped.count(name) > 0;
}

// The tool reason and the tools, aliases not yet resolved.
struct ToolWords {
  // Empty means nothing was chosen, which the install reads as "portable files only" for tools and
  // "every language skill" for stacks.
  std::vector<std::string> Names;
  std::string Reason;
};

// The first source that yields anything wins: --for, then agents.tools when pelg.yaml loaded and
// lists tools, then the project markers; a config that failed to load is passed over, not
// reported.
ToolWords chosenTools(const std::string& root, std::string_view forValue, const Result<project::Config>& config) {
  if (!forValue.empty()) return {project::splitList(forValue, clients::agentToolNames()), "tools from --for"};
  if (config && !config->Agents.Tools.empty()) return {config->Agents.Tools, "tools from agents.tools in pelg.yaml"};
  std::vector<std::string> found = detectAgentTools(root);
  if (found.empty()) return {{}, "no AI tool configuration found: the portable files only"};
  return {std::move(found), "tools found in the project"};
}

// Uses the same order as chosenTools for languages: --stack, then the languages in pelg.yaml, then
// detection in the project.
ToolWords chosenStacks(const std::string& root, std::string_view stackValue, const Result<project::Config>& config) {
  if (!stackValue.empty()) return {project::splitList(stackValue, project::languageNames()), "languages from --stack"};
  if (config && !config->Languages.empty()) return {config->Languages, "languages from pelg.yaml"};
  std::vector<std::string> found = detectLanguages(root);
  if (found.empty()) return {{}, "no language found: every language skill"};
  return {std::move(found), "languages found in the project"};
}

// Exits with 2 on a bad option, a positional word or an invalid choice, with 1 when the plan
// reports problems (after printing all of them, before writing), and with fail's code on a check
// or write error.
int install(const project::Invocation& invocation, const project::Words& words) {
  auto args = project::optionsOf("agent install").parse(words);
  if (!args) {
    project::writeDiagnostic(invocation, "agent install", args.error().message());
    project::usage(invocation, "agent");
    return 2;
  }
  if (!args->Positionals.empty()) {
    project::usage(invocation, "agent");
    return 2;
  }
  auto root = project::projectRoot(invocation);
  if (!root) return project::fail(invocation, root.error());
  auto choice = agentChoice(invocation, *root, args->get("for"), args->get("stack"));
  if (!choice) {
    return project::complain(invocation, "agent install", choice.error().message(), 2);
  }

  AgentPlan plan = agentFiles(invocation, *root, choice->Tools, choice->Stacks);
  for (const std::string& problem : plan.Problems) project::writeDiagnostic(invocation, "agent install", problem);
  if (!plan.Problems.empty()) return 1;

  std::ostream& out = *invocation.Out;
  // --print shows each planned file under a "==> path <==" header and returns before the checks
  // and writes.
  if (args->has("--print")) {
    for (const project::FileWrite& file : plan.Files) out << "==> " << file.Path << " <==\n" << file.Content << "\n";
    return 0;
  }
  out << invocation.Program << " agent install --for "
      << (choice->Tools.empty() ? std::string("the portable files only") : joined(choice->Tools, ",")) << " --stack "
      << (choice->Stacks.empty() ? std::string("all") : joined(choice->Stacks, ",")) << " (" << *root << ")\n"
      << "  " << choice->Reason << "\n";

  // The whole plan is judged before the first batch writes anything.
  auto places = project::checkWrites(*root, plan.Files);
  if (!places) return project::fail(invocation, places.error());

  // Files the program manages are refreshed whatever --force says; every other file
  // belongs to the user, also one that does not exist yet. Whether a file is managed
  // is read where its links lead. A file that shares another planned file's place
  // goes with that file's batch, the one that writes it.
  std::map<std::string, bool> managedPaths;
  // The first pass decides only for files that own their place; sharing files take their owner's
  // answer in the next loop, so two names for one target never land in different batches.
  for (const project::FileWrite& file : plan.Files) {
    const project::WritePlace& place = places->at(file.Path);
    if (!place.SharedWith.empty()) continue;
    // Files in the plan's Always or Legacy sets are managed outright; any other file is managed
    // only if the file already at its resolved target holds managedMark, so an absent or
    // unreadable file counts as the user's.
    bool isManaged = plan.Always.count(file.Path) > 0 || plan.Legacy.count(file.Path) > 0;
    if (!isManaged) {
      auto existing = files::readFile(files::join(*root, place.Target), invocation.ReadLimit);
      isManaged = existing && existing->find(managedMark) != std::string::npos;
    }
    managedPaths[file.Path] = isManaged;
  }
  std::vector<project::FileWrite> managed, user;
  for (const project::FileWrite& file : plan.Files) {
    const project::WritePlace& place = places->at(file.Path);
    (managedPaths[place.SharedWith.empty() ? file.Path : place.SharedWith] ? managed : user).push_back(file);
  }
  bool dryRun = args->has("--dry-run");
  // The managed batch always overwrites; the user batch runs only if the managed one succeeded,
  // its outcomes are appended and its status becomes the report's.
  project::WriteReport report = project::writeFiles(*root, managed, true, dryRun, invocation.ReadLimit);
  if (report.Status) {
    project::WriteReport users = project::writeFiles(*root, user, args->has("--force"), dryRun, invocation.ReadLimit);
    report.Outcomes.insert(report.Outcomes.end(), users.Outcomes.begin(), users.Outcomes.end());
    report.Status = users.Status;
  }
  // Sorted by path, keeping the batch order of equal paths (std::stable_sort would do,
  // but clang flags the buffer it uses in this library).
  std::vector<size_t> order(report.Outcomes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Ties on path fall back to the original index, so two outcomes for one path print in batch
  // order, e.g. indices 1 and 3 print 1 then 3.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const std::string& pa = report.Outcomes[a].Path;
    const std::string& pb = report.Outcomes[b].Path;
    return pa != pb ? pa < pb : a < b;
  });
  for (size_t i : order) {
    const project::WriteOutcome& o = report.Outcomes[i];
    // An "overwritten" outcome is shown as "updated"; every action is padded to 12 columns.
    out << "  " << padded(o.Action == "overwritten" ? "updated" : o.Action, 12) << " " << o.shown() << "\n";
  }
  // Outcomes are printed even when a write failed, so the user sees what was done before the
  // failure is reported.
  if (!report.Status) return project::fail(invocation, report.Status.error());

  // The hint is shown only when fewer tools were chosen than the table holds.
  if (choice->Tools.size() < clients::agentToolTable().size()) {
    out << "\nOther tools: '" << invocation.Program
        << " agent list'; add one with --for <tool>, or list them under agents.tools in pelg.yaml.\n";
  }
  return 0;
}

// Uses fixed column widths of 9, 6 and 48, so the header row and the tool rows line up.
std::string listRow(std::string_view tool, std::string_view inUse, std::string_view writes, std::string_view note) {
  return padded(tool, 9) + " " + padded(inUse, 6) + " " + padded(writes, 48) + " " + std::string(note) + "\n";
}

}  // namespace

// Loads pelg.yaml once for both choices. Tool names are resolved through the alias table and
// checked against the known names, and a name repeated after resolution is kept once. Languages
// are only checked, so their order and repeats stay as given.
Result<AgentChoice> agentChoice(const project::Invocation& invocation, const std::string& root,
                                std::string_view forValue, std::string_view stackValue) {
  const Result<project::Config> config = project::loadConfig(invocation);
  AgentChoice choice;

  ToolWords tools = chosenTools(root, forValue, config);
  const std::vector<std::string> names = clients::agentToolNames();
  for (const std::string& given : tools.Names) {
    std::string name = given;
    if (auto alias = clients::toolAliases().find(name); alias != clients::toolAliases().end()) name = alias->second;
    if (!contains(names, name)) return Error("unknown tool " + quote(given) + " (" + joined(names, ", ") + ", all)");
    if (!contains(choice.Tools, name)) choice.Tools.push_back(name);
  }

  ToolWords stacks = chosenStacks(root, stackValue, config);
  for (const std::string& stack : stacks.Names) {
    if (project::languageTable().count(stack) == 0) {
      return Error("unknown language " + quote(stack) + " (" + joined(project::languageNames(), ", ") + ")");
    }
  }
  choice.Stacks = std::move(stacks.Names);
  choice.Reason = tools.Reason + "; " + stacks.Reason;
  return choice;
}

Status checkAgentInstall(const project::Invocation& invocation, const std::string& root, std::string_view forValue,
                         std::string_view stackValue) {
  auto choice = agentChoice(invocation, root, forValue, stackValue);
  // An invalid choice yields an ok Status here; only plan problems and write-check errors are
  // returned.
  if (!choice) return Status();
  AgentPlan plan = agentFiles(invocation, root, choice->Tools, choice->Stacks);
  // A file the plan could not read (a FIFO or a device where an instruction file goes)
  // stops the install before it writes; it stops what chains it just as early.
  if (!plan.Problems.empty()) return Error(plan.Problems.front());
  auto places = project::checkWrites(root, plan.Files);
  return places ? Status() : Status(places.error());
}

// Gives the languages an install would use without --stack, without validating them.
std::vector<std::string> installStacks(const project::Invocation& invocation, const std::string& root) {
  return chosenStacks(root, "", project::loadConfig(invocation)).Names;
}

// Each tool is listed at most once, on the first of its markers that stat finds, in table order.
std::vector<std::string> detectAgentTools(const std::string& root) {
  std::vector<std::string> found;
  for (const clients::AgentTool& tool : clients::agentToolTable()) {
    for (const std::string& marker : tool.Markers) {
      if (files::stat(files::join(root, marker)).ok()) {
        found.push_back(tool.Name);
        break;
      }
    }
  }
  return found;
}

// Looks in the root and its immediate subdirectories that are not skipped, one level deep;
// directory listings are read at most once each and cached, and an unreadable directory lists as
// empty.
std::vector<std::string> detectLanguages(const std::string& root) {
  std::vector<std::string> dirs = {root};
  std::map<std::string, std::vector<std::string>> listings;
  if (auto names = files::readDir(root)) {
    listings[root] = *names;
    for (const std::string& name : *names) {
      std::string full = files::join(root, name);
      if (!skippedForLanguages(name) && files::isDir(full)) dirs.push_back(full);
    }
  }
  auto listing = [&](const std::string& dir) -> const std::vector<std::string>& {
    auto it = listings.find(dir);
    if (it == listings.end()) {
      auto names = files::readDir(dir);
      it = listings.emplace(dir, names ? *names : std::vector<std::string>()).first;
    }
    return it->second;
  };
  auto present = [&](const std::string& dir, const std::string& marker) {
    // A marker without '*' is looked up as an exact path; a glob marker is matched against the
    // names in the directory's listing.
    if (marker.find('*') == std::string::npos) return files::lstat(files::join(dir, marker)).ok();
    for (const std::string& name : listing(dir)) {
      if (project::globMatch(marker, name)) return true;
    }
    return false;
  };

  std::vector<std::string> found;
  // Results follow the order of languageNames, not the order of discovery; a language with no
  // entry in the marker table is never reported.
  for (const std::string& key : project::languageNames()) {
    auto markers = clients::languageMarkers().find(key);
    if (markers == clients::languageMarkers().end()) continue;
    bool hit = false;
    for (const std::string& marker : markers->second) {
      // Once hit is true, the || skips every remaining lookup.
      for (const std::string& dir : dirs) hit = hit || present(dir, marker);
    }
    if (hit) found.push_back(key);
  }
  return found;
}

// Cuts at the first of the three parts found, in list order, e.g. ".claude/skills/go/SKILL.md"
// becomes ".claude/skills/"; a path without any of them is returned whole.
std::string summaryPath(std::string_view path) {
  for (std::string_view part : {"/skills/", "/agents/", "/droids/"}) {
    size_t at = path.find(part);
    if (at != std::string_view::npos) return std::string(path.substr(0, at + part.size()));
  }
  return std::string(path);
}

// The shared set is the plan made with no tool list; each tool's "also writes" column holds its
// own plan's files outside that set, collapsed by summaryPath and deduplicated.
int agentList(const project::Invocation& invocation) {
  auto root = project::projectRoot(invocation);
  if (!root) return project::fail(invocation, root.error());
  std::set<std::string> shared;
  for (const project::FileWrite& file : agentFiles(invocation, *root).Files) shared.insert(file.Path);
  const std::vector<std::string> inUse = detectAgentTools(*root);

  std::ostream& out = *invocation.Out;
  out << "Every install writes AGENTS.md (a managed block) and .agents/skills/.\n\n";
  out << listRow("TOOL", "IN USE", "ALSO WRITES", "READS OF THE PORTABLE PART");
  for (const clients::AgentTool& tool : clients::agentToolTable()) {
    std::vector<std::string> writes;
    for (const project::FileWrite& file : agentFiles(invocation, *root, {tool.Name}).Files) {
      if (shared.count(file.Path) > 0) continue;
      std::string summary = summaryPath(file.Path);
      if (!contains(writes, summary)) writes.push_back(std::move(summary));
    }
    out << listRow(tool.Name, contains(inUse, tool.Name) ? "yes" : "", writes.empty() ? "-" : joined(writes, ", "),
                   tool.Note);
  }
  const std::vector<std::string> langs = detectLanguages(*root);
  out << "\nLanguages found: " << (langs.empty() ? std::string("none") : joined(langs, ", "))
      << "\nSkills for them: " << joined(skillsFor(langs), ", ") << "\n";
  return 0;
}

// Anything other than "list" or "install" as the first word, including no word, prints usage and
// exits with 2.
int agentCommand(const project::Invocation& invocation, const project::Words& words) {
  if (!words.empty() && words[0] == "list") return agentList(invocation);
  if (!words.empty() && words[0] == "install")
    return install(invocation, project::Words(words.begin() + 1, words.end()));
  project::usage(invocation, "agent");
  return 2;
}

}  // namespace pelg::setup
