#include "project/config.h"

#include <memory>

#include "values/json.h"
#include "platform/env_settings.h"
#include "platform/files.h"
#include "platform/git_folder.h"
#include "platform/quote.h"
#include "project/config_checks.h"
#include "project/config_record.h"
#include "project/document.h"
#include "project/paths.h"
#include "project/project_folders.h"

namespace pelg::project {

std::string Config::abs(std::string_view path) const {
  if (files::isAbs(path)) return std::string(path);
  return files::join(Root, path);
}

std::string Config::rulesDir() const {
  if (std::string v = Sealed ? "" : envText("PELG_RULES_DIR"); !v.empty()) return v;
  return abs(Rules.Dir.empty() ? "rules" : Rules.Dir);
}

Result<std::string> Config::readableRulesDir() const {
  std::string dir = rulesDir();
  if (!Sealed && !envText("PELG_RULES_DIR").empty()) return dir;
  // A cloned project's pelg.yaml, or a link committed as its rules folder, is
  // the stranger's: it may not point check at the user's other files, whose
  // paths, keys and values a report of them would show.
  const std::string shown = quote(Rules.Dir.empty() ? "rules" : Rules.Dir);
  ProjectFolders project({Root});
  // Nor into git's own folder, whose files (a remote's address with its token)
  // are no rulesets.
  if (project.inGitFolder(dir)) {
    return Error(Path + ": rules.dir " + shown +
                 " lies in a .git folder, which is git's own; pelg.yaml may name only a rules directory of the project "
                 "outside it");
  }
  if (std::optional<std::string> refusal = project.refusal(dir)) {
    return Error(Path + ": rules.dir " + shown + " " + *refusal + " (" + Root +
                 "); pelg.yaml may name only a rules directory inside the project or the git work tree that holds it "
                 "(a folder named on the command line, or PELG_RULES_DIR, may lie outside)");
  }
  return dir;
}

namespace {
const char* const kDefaultOutDir = "build/rules";
}  // namespace

std::string Config::outDirOverride() const { return Sealed ? "" : envText("PELG_OUT_DIR"); }

std::string Config::outDir() const {
  if (std::string v = outDirOverride(); !v.empty()) return v;
  return abs(Output.Dir.empty() ? kDefaultOutDir : Output.Dir);
}

Result<std::string> Config::writableOutDir() const {
  if (std::string v = outDirOverride(); !v.empty()) return v;
  if (Output.Dir.empty()) return abs(kDefaultOutDir);
  std::string chosen = abs(Output.Dir);
  // A cloned project's pelg.yaml is the stranger's: it may not point compile --all at
  // another project's bundles or anywhere else the user can write.
  Result<std::string> relative = files::rel(Root, chosen);
  if (!relative || files::climbsOut(*relative)) {
    return Error(Path + ": output.dir " + quote(Output.Dir) + " lies outside the project (" + Root +
                 "); pelg.yaml may name only an output directory inside it (-o or PELG_OUT_DIR may name one "
                 "outside)");
  }
  // Nor in git's own folder: nothing of the project's belongs there, and git reads and runs what it holds.
  if (files::inGitFolder(*relative)) {
    return Error(Path + ": output.dir " + quote(Output.Dir) +
                 " lies in a .git folder, which is git's own; pelg.yaml may name only an output directory of the "
                 "project outside it");
  }
  return chosen;
}

std::string Config::proposalsDir() const { return abs(Proposals.Dir.empty() ? ".pelg/proposals" : Proposals.Dir); }

namespace {
struct NoConfig : ErrorDetail {};
}  // namespace

const Error& errNoConfig() {
  static const Error e("no pelg.yaml in this directory or above it (run 'pelg init', or pass --config)",
                       std::make_shared<const NoConfig>());
  return e;
}

bool isNoConfig(const Error& error) { return error.find<NoConfig>() != nullptr; }

std::string workDir(const Invocation& invocation) { return invocation.Dir.empty() ? std::string(".") : invocation.Dir; }

Result<std::string> findConfig(const Invocation& invocation) {
  if (!invocation.ConfigPath.empty()) return path(invocation, invocation.ConfigPath);
  if (std::string v = invocation.Sealed ? "" : envText("PELG_CONFIG"); !v.empty()) return v;
  auto start = files::abs(workDir(invocation));
  if (!start) return start.error();
  for (std::string dir = *start;;) {
    for (const char* name : kConfigNames) {
      std::string candidate = files::join(dir, name);
      if (files::stat(candidate).ok()) return candidate;
    }
    // A sealed project ends at its directory: a pelg.yaml in the directory
    // above (a shared temporary directory) belongs to no one who sent files.
    std::string parent = files::dir(dir);
    if (invocation.Sealed || parent == dir) return errNoConfig();
    dir = parent;
  }
}

Result<Config> readConfig(const std::string& path, int64_t readLimit) {
  auto doc = readDocument(path, readLimit);
  if (!doc) return Error::wrap(path + ": ", doc.error());
  // The document is brought into plain JSON first, so YAML and JSON files decode alike.
  auto json = Marshal(doc->Value);
  if (!json) return Error(path + ": " + json.error().message());
  auto value = ParseJSON(*json);
  if (!value) return Error(path + ": " + value.error().message());
  Config c;
  if (Status s = decodeConfig(*value, c); !s) return Error(path + ": " + s.error().message());
  if (Status s = checkConfig(path, c); !s) return s.error();
  auto absPath = files::abs(path);
  if (!absPath) return Error::wrap(path + ": ", absPath.error());
  c.Path = *absPath;
  c.Root = files::dir(c.Path);
  return c;
}

Result<Config> loadConfig(const Invocation& invocation) {
  auto found = findConfig(invocation);
  if (!found) return found.error();
  auto config = readConfig(*found, invocation.ReadLimit);
  if (config) config->Sealed = invocation.Sealed;
  return config;
}

Result<std::string> projectRoot(const Invocation& invocation) {
  if (auto c = loadConfig(invocation)) return c->Root;
  return files::abs(workDir(invocation));
}

}  // namespace pelg::project
