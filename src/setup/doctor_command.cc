// The doctor command's checks, in the order they are reported, and its two output forms.
// Every problem it meets is a finding, never an error of the command.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>

#include "clients/agent_tools.h"
#include "clients/client_table.h"
#include "clients/config_file.h"
#include "clients/config_merge.h"
#include "clients/tool_approval.h"
#include "clients/tool_registries.h"
#include "commands/check.h"
#include "commands/propose.h"
#include "platform/child_process.h"
#include "platform/env_settings.h"
#include "platform/files.h"
#include "platform/text.h"
#include "project/command_options.h"
#include "project/config.h"
#include "project/config_languages.h"
#include "project/config_rulesets.h"
#include "project/output.h"
#include "project/program_version.h"
#include "project/terminal_text.h"
#include "project/usage.h"
#include "setup/agent_command.h"
#include "setup/agent_plan.h"
#include "setup/doctor.h"
#include "setup/init_scaffold.h"
#include "setup/setup_commands.h"
#include "values/json.h"

namespace pelg::setup {

namespace {

// The file's text, or nothing when it cannot be read.
std::optional<std::string> readable(const std::string& path, int64_t readLimit) {
  auto text = files::readFile(path, readLimit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

class Doctor {
 public:
  Doctor(const project::Invocation& invocation, const VersionSource& source)
      : invocation_(invocation), source_(source), home_(clients::homeDirectory()), codexHome_(clients::codexHome()) {}

  std::vector<Diagnosis> run() {
    command();
    searchPath();
    if (envText("PELG_NO_NETWORK").empty()) version();
    if (auto config = configuration()) project(*config);
    auto root = project::projectRoot(invocation_);
    root_ = root ? *root : std::string();
    registrations();
    instructions();
    agentTools();
    return std::move(report_);
  }

 private:
  void add(std::string check, std::string status, std::string detail, std::string fix = "") {
    report_.push_back({std::move(check), std::move(status), std::move(detail), std::move(fix)});
  }
  std::string program() const { return invocation_.Program; }

  void command() {
    auto executable = process::executablePath();
    add("command", "ok",
        invocation_.Program + " " + project::engineVersion() + " on " + std::string(buildPlatform()) + " (" +
            (executable ? *executable : std::string()) + ")");
  }

  void searchPath() {
    if (auto found = process::findProgram("pelg")) return add("PATH", "ok", *found);
    add("PATH", "warn", "pelg is not on PATH", "add the install directory to PATH, or use npx -y @pellagon/cli");
  }

  void version() {
    auto latest = latestVersion(source_);
    if (!latest) {
      return add("latest version", "warn", "could not reach " + hostOf(source_.URL) + ": " + latest.error().message(),
                 "set PELG_NO_NETWORK=1 to skip this check offline");
    }
    const std::string current = project::engineVersion();
    if (*latest != current) {
      return add("latest version", "warn", "this is " + current + "; the latest release is " + *latest,
                 "to change, see " + std::string(kInstallPage));
    }
    add("latest version", "ok", *latest);
  }

  std::optional<project::Config> configuration() {
    auto config = project::loadConfig(invocation_);
    if (config) {
      add("pelg.yaml", "ok", config->Path);
      return std::move(*config);
    }
    if (project::isNoConfig(config.error())) {
      add("pelg.yaml", "warn", "no project configuration found", program() + " init");
    } else {
      add("pelg.yaml", "fail", config.error().message(), "fix the file; " + std::string(kConfigurationPage));
    }
    return std::nullopt;
  }

  void project(const project::Config& config) {
    const std::string rulesDir = config.rulesDir();
    project::Invocation quiet = invocation_;
    std::ostringstream warnings;  // the walk's; the report says what matters
    quiet.Err = &warnings;
    Result<std::vector<project::FoundRuleset>> found = project::configuredFiles(quiet, config);
    if (!found) {
      // None of the rulesets was checked: that is no passing project.
      add("rulesets", "fail", project::terminalLine(found.error().message()),
          "name the folder of the rulesets: rules.dir in pelg.yaml");
    } else if (const std::vector<project::FoundRuleset>& rulesets = *found; rulesets.empty()) {
      add("rulesets", "warn", "none under " + project::terminalLine(rulesDir), program() + " init, or set rules.dir");
    } else {
      project::RegistryCache registries;
      size_t bad = 0;
      for (const project::FoundRuleset& file : rulesets) {
        if (commands::checkFound(invocation_, file, &registries).bad() > 0) ++bad;
      }
      if (bad == 0) {
        add("rulesets", "ok", std::to_string(rulesets.size()) + " pass check");
      } else {
        add("rulesets", "fail", std::to_string(bad) + " of " + std::to_string(rulesets.size()) + " do not pass check",
            program() + " check");
      }
    }

    auto ignore = readable(files::join(config.Root, ".gitignore"), invocation_.ReadLimit);
    if (!ignore || !contains(*ignore, ".pelg")) {
      add(".gitignore", "warn", ".pelg/ is not ignored", "add .pelg/ to .gitignore");
    } else {
      add(".gitignore", "ok", ".pelg/ is ignored");
    }

    if (auto proposals = commands::store(invocation_)) {
      auto pending = proposals->list("pending");
      if (pending && !pending->empty()) {
        add("proposals", "warn", std::to_string(pending->size()) + " waiting for review", program() + " proposals list");
      }
    }
  }

  void registrations() {
    const std::string claudeConfigDir = envText("CLAUDE_CONFIG_DIR");
    bool found = false;
    for (const clients::Client& client : clients::clientTable()) {
      for (std::string_view scope : {"project", "user"}) {
        if (scope == "project" && root_.empty()) continue;
        auto file = clients::locate(scope, root_, home_, codexHome_, client);
        if (!file) continue;
        auto text = readable(*file, invocation_.ReadLimit);
        if (!text || !contains(*text, "pellagon")) continue;
        registration(client, std::string(scope), *file, clients::entryProgram(*text, client, "pellagon"),
                     clients::entryVariables(*text, client, "pellagon"), &*text);
        found = true;
      }
      // What the tool's own command registered in a file of its own, read as JSON since
      // that file names the user's projects too.
      std::set<std::string> shown;
      for (const clients::ToolRegistry& registry : clients::toolRegistries(client, root_, home_, claudeConfigDir)) {
        auto text = readable(registry.Path, invocation_.ReadLimit);
        if (!text) continue;
        auto file = ParseJSON(*text);
        if (!file || !clients::registryHolds(*file, registry, "pellagon")) continue;
        std::string detail = registry.Path + (registry.Scope == "user" ? "" : " (" + registry.Scope + " scope)");
        if (!shown.insert(detail).second) continue;
        std::optional<std::string> program;
        std::vector<std::string> variables;
        if (auto entry = clients::registryServer(*file, registry, "pellagon")) {
          program = clients::entryProgram(*entry);
          variables = clients::entryVariables(*entry, client);
        }
        registration(client, registry.Scope, detail, program, variables);
        found = true;
      }
    }
    if (!found) {
      add("MCP", "warn", "no AI tool is configured to use the pellagon MCP server",
          program() + " mcp install <tool> ('" + program() + " help mcp' lists them)");
    }
  }

  // One registration found at detail, whose entry starts program (none for a URL, or an entry
  // that could not be read) and is filled from the environment variables, in the client's file
  // of the scope whose text is fileText (none for a record the tool's own command keeps): ok
  // unless the tool cannot read the file, the program cannot be started, a variable is not set
  // here, or the tool waits for its user's approval before it starts it. The tool's agent files
  // are then judged as those of a tool in use.
  void registration(const clients::Client& client, const std::string& scope, const std::string& detail,
                    const std::optional<std::string>& program, const std::vector<std::string>& variables,
                    const std::string* fileText = nullptr) {
    // A file of two tools (Claude Code's .mcp.json, which Copilot CLI reads too) shows the
    // first of them in use, the one whose registration wrote it.
    if (attributed_.insert(detail).second) registered_.insert(agentToolOf(client.Name));
    const std::string check = "MCP: " + client.Name;
    if (fileText != nullptr && client.Format == "json") {
      if (auto why = clients::unreadJSON(*fileText, client)) {
        const bool part = !why->starts_with("not JSON (");
        return add(check, "warn", detail + ": " + client.Title + " cannot read it: " + *why,
                   part ? "remove " + *why + " from " + detail : "make " + detail + " plain JSON");
      }
    }
    if (program) {
      if (std::string why = unstartable(*program); !why.empty()) {
        return add(check, "warn", detail + ": its command " + project::terminalLine(*program) + why,
                   "install it, or register the server again: " + this->program() + " mcp install " + client.Name +
                       (scope == clients::defaultScope(client) ? "" : " --scope " + scope) +
                       " --command binary --force");
      }
    }
    if (std::vector<std::string> unset = unsetVariables(variables); !unset.empty()) {
      std::vector<std::string> states, names;
      for (const std::string& name : unset) {
        names.push_back(project::terminalLine(name));
        states.push_back(names.back() + (envValue(name.c_str()) ? " is empty" : " is not set"));
      }
      return add(check, "warn",
                 detail + ": " + client.Title + " fills its entry from the environment, where " +
                     joined(states, " and ") + ", so it cannot reach the server",
                 "set " + joined(names, " and ") + " in the environment " + client.Title + " starts in");
    }
    if (fileText != nullptr) {
      const clients::ToolHomes homes{home_, codexHome_, envText("CLAUDE_CONFIG_DIR")};
      if (auto approval =
              clients::approvalNeeded(client, scope, *fileText, "pellagon", root_, homes, invocation_.ReadLimit)) {
        return add(check, "warn", detail + ": " + approval->Missing, approval->Step);
      }
    }
    add(check, "ok", detail);
  }

  // The variables that are unset or empty here. The tool refuses to start an entry whose
  // variable is missing, and a server refuses an empty token; only the names are ever shown.
  static std::vector<std::string> unsetVariables(const std::vector<std::string>& variables) {
    std::vector<std::string> unset;
    for (const std::string& name : variables) {
      std::optional<std::string> value = envValue(name.c_str());
      if (!value || value->empty()) unset.push_back(name);
    }
    return unset;
  }

  // Why the program of an entry cannot be started ("" when it can): a path that names no
  // program, or a name that the search path does not hold.
  static std::string unstartable(const std::string& program) {
    if (program.find('/') == std::string::npos) {
      return process::findProgram(program) ? "" : " is not on the search path";
    }
    auto info = files::stat(program);
    if (!info || info->Type != files::FileType::Regular) return " does not exist";
    return ::access(program.c_str(), X_OK) == 0 ? "" : " is not executable";
  }

  // Why the instruction file that is there is no file pelg reads ("" when it is one): a FIFO, a
  // device or another special file, a folder, a link that leads nowhere. Its links are followed,
  // as a shared AGENTS.md -> docs/AGENTS.md is the user's own.
  static std::string unreadInstructions(const std::string& path) {
    struct ::stat status {};
    if (::stat(path.c_str(), &status) != 0) {
      if (errno == ENOENT) return "a link that leads to nothing, not a regular file";
      if (errno == ELOOP) return "a link that loops, not a regular file";
      return "cannot be read: " + std::string(std::strerror(errno));
    }
    if (S_ISREG(status.st_mode)) return "";
    if (S_ISDIR(status.st_mode)) return "a directory, not a regular file";
    return std::string(files::specialKind(status.st_mode)) + ", not a regular file; pelg reads only regular files";
  }

  // The agent tool of an MCP client: the same name, or the one it is another name of
  // (copilot-cli and vscode are Copilot's).
  static std::string agentToolOf(const std::string& client) {
    if (client == "copilot-cli") return "copilot";
    auto alias = clients::toolAliases().find(client);
    return alias == clients::toolAliases().end() ? client : alias->second;
  }

  void instructions() {
    const std::string path = files::join(root_, "AGENTS.md");
    if (!files::lstat(path).ok()) {
      add("agent instructions", "warn", "no AGENTS.md", program() + " agent install");
    } else if (std::string why = unreadInstructions(path); !why.empty()) {
      add("agent instructions", "warn", "AGENTS.md: " + why,
          "make AGENTS.md a regular file, then " + program() + " agent install");
    } else if (auto agents = readable(path, invocation_.ReadLimit); !agents || !contains(*agents, "pelg:begin")) {
      add("agent instructions", "warn", "AGENTS.md has no Pellagon section", program() + " agent install");
    } else {
      add("agent instructions", "ok", "AGENTS.md");
    }
    if (!files::lstat(files::join(root_, ".agents/skills/pellagon/SKILL.md")).ok()) {
      add("agent skills", "warn", "no .agents/skills/pellagon", program() + " agent install");
    }
  }

  // Each tool in use is judged by the plan an install makes for all the tools in use, so that
  // the files one tool leaves to another's copies (copilot and cursor read Claude Code's
  // sub-agents) are not missing. The fix names the tool together with the tools whose copies
  // serve it, since an install for the tool alone would write those files after all. Both are
  // made for the stacks of the install that wrote the files (stacks_), and the fix names those
  // stacks when an install would not choose them by itself.
  void agentTools() {
    // A tool registered with the server is in use, whatever the scope of its registration.
    std::vector<std::string> inUse;
    const std::vector<std::string> detected = detectAgentTools(root_);
    for (const std::string& tool : clients::agentToolNames()) {
      if (std::find(detected.begin(), detected.end(), tool) != detected.end() || registered_.count(tool) > 0) {
        inUse.push_back(tool);
      }
    }
    if (inUse.empty()) return;
    const std::string stackWords = judgeStacks();
    const std::set<std::string> shared = plannedPaths({});
    const std::set<std::string> planned = plannedPaths(inUse);
    for (const std::string& tool : inUse) {
      std::vector<std::string> missing;
      std::set<std::string> servedElsewhere;
      for (const project::FileWrite& file : agentFiles(invocation_, root_, {tool}, stacks_).Files) {
        if (shared.count(file.Path) > 0) continue;
        if (planned.count(file.Path) == 0) {
          servedElsewhere.insert(file.Path);
          continue;
        }
        if (files::lstat(files::join(root_, file.Path)).ok()) continue;
        std::string shown = summaryPath(file.Path);
        if (std::find(missing.begin(), missing.end(), shown) == missing.end()) missing.push_back(std::move(shown));
      }
      if (missing.empty()) continue;
      add("agent: " + tool, "warn", "missing " + joined(missing, ", "),
          program() + " agent install --for " + joined(installFor(tool, inUse, servedElsewhere), ",") + stackWords);
    }
  }

  // The stacks the agent files were written for, into stacks_: those an install chooses by
  // itself (pelg.yaml, the project's marker files) unless the language skills of the portable
  // part show others. Every language skill without code-scoped files is what an install
  // without stacks writes, so all of them count as no stack named. Gives the --stack option
  // that an install needs to choose the same, or "" when it chooses them by itself.
  std::string judgeStacks() {
    const std::vector<std::string> chosen = installStacks(invocation_, root_);
    std::vector<std::string> shown;
    for (const std::string& stack : project::languageNames()) {
      auto skill = clients::stackSkills().find(stack);
      if (skill == clients::stackSkills().end()) continue;
      if (files::lstat(files::join(root_, ".agents/skills/" + skill->second + "/SKILL.md")).ok()) shown.push_back(stack);
    }
    const std::vector<std::string> skills = skillsFor(shown);
    const std::vector<std::string> chosenSkills = skillsFor(chosen);
    const bool sameSkills = std::set<std::string>(skills.begin(), skills.end()) ==
                            std::set<std::string>(chosenSkills.begin(), chosenSkills.end());
    if (shown.empty() || sameSkills) {
      stacks_ = chosen;
      return "";
    }
    stacks_ = shown.size() == project::languageNames().size() ? std::vector<std::string>() : shown;
    return " --stack " + (stacks_.empty() ? std::string("all") : joined(stacks_, ","));
  }

  std::set<std::string> plannedPaths(const std::vector<std::string>& tools) const {
    std::set<std::string> paths;
    for (const project::FileWrite& file : agentFiles(invocation_, root_, tools, stacks_).Files) paths.insert(file.Path);
    return paths;
  }

  // The tool and, in table order, each other tool in use whose copies serve some of the paths
  // that the tool alone would get: with it among the tools, the install leaves them out.
  std::vector<std::string> installFor(const std::string& tool, const std::vector<std::string>& inUse,
                                      const std::set<std::string>& servedElsewhere) const {
    std::vector<std::string> tools;
    for (const std::string& other : inUse) {
      if (other == tool) {
        tools.push_back(other);
        continue;
      }
      if (servedElsewhere.empty()) continue;
      const std::set<std::string> together = plannedPaths({tool, other});
      for (const std::string& path : servedElsewhere) {
        if (together.count(path) == 0) {
          tools.push_back(other);
          break;
        }
      }
    }
    return tools;
  }

  const project::Invocation& invocation_;
  const VersionSource& source_;
  const std::string home_;
  const std::string codexHome_;  // as locate takes it
  std::string root_;
  std::vector<std::string> stacks_;  // of the agent files' install
  std::set<std::string> registered_;  // the agent tools of the MCP registrations found
  std::set<std::string> attributed_;  // the registrations' files (and scopes) that show a tool in use
  std::vector<Diagnosis> report_;
};

std::string_view label(const std::string& status) {
  if (status == "ok") return "ok  ";
  if (status == "fail") return "FAIL";
  return "WARN";
}

}  // namespace

Value toValue(const Diagnosis& diagnosis) {
  ObjectPtr object = Object::make();
  object->Set("check", Value::string(diagnosis.Check));
  object->Set("status", Value::string(diagnosis.Status));
  object->Set("detail", Value::string(diagnosis.Detail));
  if (!diagnosis.Fix.empty()) object->Set("fix", Value::string(diagnosis.Fix));
  return Value(object);
}

// Architectures are named as release downloads name them ("amd64", "arm64", "386"), not as the
// processor calls itself ("x86_64", "aarch64", "i686").
std::string_view buildPlatform() {
#if defined(__linux__)
#define PELG_OS "linux"
#elif defined(__APPLE__)
#define PELG_OS "darwin"
#elif defined(__FreeBSD__)
#define PELG_OS "freebsd"
#elif defined(__OpenBSD__)
#define PELG_OS "openbsd"
#elif defined(__NetBSD__)
#define PELG_OS "netbsd"
#elif defined(_WIN32)
#define PELG_OS "windows"
#else
#define PELG_OS "unknown"
#endif
#if defined(__x86_64__) || defined(_M_X64)
#define PELG_CPU "amd64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define PELG_CPU "arm64"
#elif defined(__i386__) || defined(_M_IX86)
#define PELG_CPU "386"
#elif defined(__arm__) || defined(_M_ARM)
#define PELG_CPU "arm"
#elif defined(__riscv) && __riscv_xlen == 64
#define PELG_CPU "riscv64"
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
#define PELG_CPU "ppc64le"
#elif defined(__powerpc64__)
#define PELG_CPU "ppc64"
#elif defined(__s390x__)
#define PELG_CPU "s390x"
#elif defined(__loongarch64)
#define PELG_CPU "loong64"
#elif defined(__mips64) && defined(__MIPSEL__)
#define PELG_CPU "mips64le"
#elif defined(__mips64)
#define PELG_CPU "mips64"
#else
#define PELG_CPU "unknown"
#endif
  return PELG_OS "/" PELG_CPU;
#undef PELG_OS
#undef PELG_CPU
}

std::vector<Diagnosis> diagnose(const project::Invocation& invocation, const VersionSource& source) {
  return Doctor(invocation, source).run();
}

int doctor(const project::Invocation& invocation, const project::Words& words, const VersionSource& source) {
  auto args = project::optionsOf("doctor").parse(words);
  if (!args || !args->Positionals.empty()) {
    project::usage(invocation, "doctor");
    return 2;
  }
  const std::vector<Diagnosis> report = diagnose(invocation, source);
  bool failed = false;
  for (const Diagnosis& diagnosis : report) failed = failed || diagnosis.Status == "fail";
  const int status = failed ? 1 : 0;

  if (args->has("--json")) {
    List checks;
    for (const Diagnosis& diagnosis : report) checks.push_back(toValue(diagnosis));
    ObjectPtr top = Object::make();
    top->Set("checks", Value::list(std::move(checks)));
    top->Set("ok", Value::boolean(!failed));
    int printed = project::printJSON(invocation, Value(top));
    return status != 0 ? status : printed;
  }
  std::ostream& out = *invocation.Out;
  for (const Diagnosis& diagnosis : report) {
    out << label(diagnosis.Status) << "  " << padded(diagnosis.Check, 20) << " " << diagnosis.Detail << "\n";
    if (!diagnosis.Fix.empty()) out << "      " << padded("", 20) << " -> " << diagnosis.Fix << "\n";
  }
  return status;
}

int doctorCommand(const project::Invocation& invocation, const project::Words& words) {
  return doctor(invocation, words, VersionSource{});
}

}  // namespace pelg::setup
