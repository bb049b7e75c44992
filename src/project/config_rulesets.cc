#include "project/config_rulesets.h"

#include <algorithm>
#include <ostream>
#include <set>
#include <utility>

#include "values/value.h"
#include "platform/files.h"
#include "platform/text.h"
#include "project/config.h"
#include "project/config_glob.h"
#include "project/document.h"
#include "project/load_file.h"
#include "project/output.h"
#include "project/paths.h"
#include "project/terminal_text.h"

namespace pelg::project {

namespace {

bool skipDir(const std::string& name) {
  static const std::set<std::string> names = {
      ".hg",   "bin",   "obj",   "out",    "dist",   ".git",    "venv",       ".svn",        ".pelg",       ".venv",
      "build", ".idea", ".next", "target", "vendor", ".gradle", ".vscode", ".terraform", "__pycache__", "node_modules"};
  return names.count(name) != 0;
}

}  // namespace

Result<std::vector<std::string>, int> configuredRulesets(const Invocation& invocation, const std::string& command) {
  auto c = loadConfig(invocation);
  if (!c) {
    if (files::isNotExist(c.error()) || isNoConfig(c.error())) return misuse(invocation, command, c.error().message());
    return complain(invocation, command, c.error().message(), 3);
  }
  std::string rulesDir = c->rulesDir();
  std::vector<std::string> found = findRulesets(rulesDir, c->Rules.Include, invocation.Err);
  if (found.empty()) {
    return complain(invocation, command, "no *.ruleset.* files under " + rulesDir, 1);
  }
  return found;
}

bool isRulesetFile(std::string_view name) {
  const std::string lower = asciiLower(name);
  for (std::string_view suffix : {".ruleset.yaml", ".ruleset.yml", ".ruleset.json"}) {
    if (lower.ends_with(suffix)) return true;
  }
  return false;
}

std::vector<std::string> findRulesets(const std::string& root, const std::vector<std::string>& patterns,
                                      std::ostream* warnings, int64_t maxEntries) {
  std::vector<std::string> found;
  auto take = [&](const files::WalkEntry& e) {
    if (patterns.empty()) {
      if (isRulesetFile(e.Name)) found.push_back(e.Path);
      return;
    }
    std::string rel = e.Rel;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    for (const std::string& p : patterns) {
      if (globMatch(p, rel)) {
        found.push_back(e.Path);
        return;
      }
    }
  };
  auto info = files::stat(root);
  if (!info) return found;
  if (info->Type != files::FileType::Directory) {
    // A root that is a single file is its own only entry.
    take({root, ".", files::base(root), info->Type});
    return found;
  }
  // A directory that cannot be read is left out, but said: a check that silently
  // missed rulesets would pass for the wrong reason.
  auto warn = [warnings](const Error& e) {
    if (warnings) *warnings << "warning: " << terminalText(e.message()) << "\n";
  };
  // The walk is bounded as the scanner's is: a directory named by mistake (the
  // file system's root) ends with a message instead of a walk of everything.
  files::WalkHooks hooks;
  hooks.OnError = warn;
  int64_t met = 0;
  hooks.Done = [&] { return ++met > maxEntries; };
  files::walk(root, [](const files::WalkEntry& e) { return !skipDir(e.Name); }, take, hooks);
  if (met > maxEntries) {
    // Some of it only is no answer: a check of part of the rulesets would pass for the wrong reason.
    warn(Error(root + " holds more than " + std::to_string(maxEntries) +
               " files and folders, far more than a rules directory; none of it is taken (name the folder of the "
               "rulesets: rules.dir in pelg.yaml, or the path given)"));
    return {};
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> expand(const Invocation& invocation, const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const std::string& word : words) {
    std::string p = path(invocation, word);
    if (files::isDir(p)) {
      for (std::string& f : findRulesets(p, {}, invocation.Err)) out.push_back(std::move(f));
    } else {
      out.push_back(std::move(p));
    }
  }
  return out;
}

Result<std::map<std::string, std::string>> rulesetIndex(const Invocation& invocation) {
  std::vector<std::string> found;
  if (auto c = loadConfig(invocation)) {
    // A sealed project's configuration may name a rules directory outside it;
    // nothing there is listed or read.
    if (!invocation.Sealed || readable(invocation, c->rulesDir()))
      found = findRulesets(c->rulesDir(), c->Rules.Include);
  } else if (isNoConfig(c.error())) {
    auto root = projectRoot(invocation);
    if (!root) return root.error();
    found = findRulesets(*root, {});
  } else {
    return c.error();
  }
  std::map<std::string, std::string> index;
  for (const std::string& file : found) {
    // What a link leads to outside the confinement is no ruleset of the project.
    if (!readable(invocation, file)) continue;
    auto doc = readDocument(file, invocation.ReadLimit);
    if (!doc || !doc->Value.isObject()) continue;
    const Value* metadata = doc->Value.asObject().Get("metadata");
    if (metadata == nullptr || !metadata->isObject()) continue;
    const Value* id = metadata->asObject().Get("id");
    if (id == nullptr || !id->isString() || id->asString().empty()) continue;
    index[id->asString()] = file;
  }
  return index;
}

}  // namespace pelg::project
