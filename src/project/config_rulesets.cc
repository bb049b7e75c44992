#include "project/config_rulesets.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <ostream>
#include <set>
#include <utility>

#include "values/value.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "project/config.h"
#include "project/config_glob.h"
#include "project/document.h"
#include "project/load_file.h"
#include "project/output.h"
#include "project/paths.h"
#include "project/project_folders.h"
#include "project/terminal_text.h"

namespace pelg::project {

namespace {

bool skipDir(const std::string& name) {
  static const std::set<std::string> names = {
      ".hg",   "bin",   "obj",   "out",    "dist",   ".git",    "venv",       ".svn",        ".pelg",       ".venv",
      "build", ".idea", ".next", "target", "vendor", ".gradle", ".vscode", ".terraform", "__pycache__", "node_modules"};
  return names.count(name) != 0;
}

std::atomic<int64_t>& walkBoundForTests() {
  static std::atomic<int64_t> bound{0};
  return bound;
}

}  // namespace

ScopedSeam<int64_t> setRulesetWalkBoundForTests(int64_t bound) {
  return {[](int64_t next) { return walkBoundForTests().exchange(next); }, bound};
}

Result<std::vector<FoundRuleset>, int> configuredRulesets(const Invocation& invocation, const std::string& command) {
  auto c = loadConfig(invocation);
  if (!c) {
    if (files::isNotExist(c.error()) || isNoConfig(c.error())) return misuse(invocation, command, c.error().message());
    return complain(invocation, command, c.error().message(), 3);
  }
  if (Result<std::string> dir = c->readableRulesDir(); !dir)
    return complain(invocation, command, dir.error().message(), 3);
  Result<std::vector<FoundRuleset>> found = configuredFiles(invocation, *c);
  if (!found) return complain(invocation, command, found.error().message(), 1);
  if (found->empty()) {
    return complain(invocation, command, "no *.ruleset.* files under " + c->rulesDir(), 1);
  }
  return std::move(found).value();
}

Result<std::vector<FoundRuleset>> configuredFiles(const Invocation& invocation, const Config& config) {
  Result<std::string> dir = config.readableRulesDir();
  if (!dir) return dir.error();
  return findRulesets(*dir, config.Rules.Include, invocation.Confine.empty() ? config.Root : "", invocation.Err);
}

bool isRulesetFile(std::string_view name) {
  const std::string lower = asciiLower(name);
  for (std::string_view suffix : {".ruleset.yaml", ".ruleset.yml", ".ruleset.json"}) {
    if (lower.ends_with(suffix)) return true;
  }
  return false;
}

Result<std::vector<FoundRuleset>> findRulesets(const std::string& root, const std::vector<std::string>& patterns,
                                               const std::string& project, std::ostream* warnings,
                                               int64_t maxEntries) {
  if (maxEntries <= 0) maxEntries = walkBoundForTests().load();
  if (maxEntries <= 0) maxEntries = kMaxRulesetWalkEntries;
  // A directory that cannot be read is left out, but said: a check that silently
  // missed rulesets would pass for the wrong reason.
  auto warn = [warnings](const Error& e) {
    if (warnings) *warnings << "warning: " << terminalText(e.message()) << "\n";
  };
  // A link committed into the rules folder may lead anywhere: to a user's
  // secrets, which a report of the file would quote, or to a file of the kernel
  // that reads on without end. What lies outside the project is not read; but
  // it stands where a ruleset of the project does, and one that is never judged
  // (or a bundle missing from a build) must fail the run, not vanish from it.
  std::optional<ProjectFolders> within;
  if (!project.empty()) within.emplace(std::vector<std::string>{project, root});
  std::vector<FoundRuleset> found;
  auto add = [&](const files::WalkEntry& e) {
    if (within && e.Type == files::FileType::Symlink) {
      if (std::optional<std::string> refusal = within->refusal(e.Path)) {
        found.push_back({e.Path, quote(e.Path) + " " + *refusal +
                                     "; not read (a ruleset of the project is a file inside it)"});
        return;
      }
    }
    found.push_back({e.Path, ""});
  };
  auto take = [&](const files::WalkEntry& e) {
    if (patterns.empty()) {
      if (isRulesetFile(e.Name)) add(e);
      return;
    }
    std::string rel = e.Rel;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    for (const std::string& p : patterns) {
      if (globMatch(p, rel)) {
        add(e);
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
  // The walk is bounded as the scanner's is: a directory named by mistake (the
  // file system's root) ends with a message instead of a walk of everything.
  files::WalkHooks hooks;
  hooks.OnError = warn;
  int64_t met = 0;
  hooks.Done = [&] { return ++met > maxEntries; };
  files::walk(root, [](const files::WalkEntry& e) { return !skipDir(e.Name); }, take, hooks);
  if (met > maxEntries) {
    // Some of it only is no answer, and nor is none: a check of part of the
    // rulesets, or of no ruleset, would pass for the wrong reason.
    return Error(root + " holds more than " + std::to_string(maxEntries) +
                 " files and folders, far more than a rules directory; none of it is taken (name the folder of the "
                 "rulesets: rules.dir in pelg.yaml, or the path given)");
  }
  std::sort(found.begin(), found.end(),
            [](const FoundRuleset& a, const FoundRuleset& b) { return a.Path < b.Path; });
  return found;
}

std::string linksWithin(const Invocation& invocation, const std::string& folder) {
  if (!invocation.Confine.empty()) return "";
  // The folder's own project, and not the folder the run started in, which may
  // be one of the user's own ($HOME) and hold what a link would name.
  Invocation at = invocation;
  if (invocation.ConfigPath.empty()) at.Dir = folder;
  if (Result<Config> config = loadConfig(at)) return configuredProject(config->Root, folder);
  return unconfiguredProject(invocation, folder);
}

Result<std::vector<FoundRuleset>> expand(const Invocation& invocation, const std::vector<std::string>& words) {
  std::vector<FoundRuleset> out;
  for (const std::string& word : words) {
    std::string p = path(invocation, word);
    if (files::isDir(p)) {
      Result<std::vector<FoundRuleset>> found = findRulesets(p, {}, linksWithin(invocation, p), invocation.Err);
      if (!found) return found.error();
      // A folder named that gives nothing has been judged in nothing: a check
      // of it would pass for the wrong reason.
      if (found->empty()) return Error("no *.ruleset.* files under " + p);
      for (FoundRuleset& f : *found) out.push_back(std::move(f));
    } else {
      out.push_back({std::move(p), ""});
    }
  }
  return out;
}

Result<std::map<std::string, std::string>> rulesetIndex(const Invocation& invocation) {
  Result<std::vector<FoundRuleset>> found = std::vector<FoundRuleset>();
  if (auto c = loadConfig(invocation)) {
    // A sealed project's configuration may name a rules directory outside it;
    // nothing there is listed or read. Another's is refused.
    if (invocation.Sealed) {
      if (readable(invocation, c->rulesDir()))
        found = findRulesets(c->rulesDir(), c->Rules.Include, invocation.Confine.empty() ? c->Root : "");
    } else if (Result<std::string> dir = c->readableRulesDir(); !dir) {
      return dir.error();
    } else {
      found = findRulesets(*dir, c->Rules.Include, invocation.Confine.empty() ? c->Root : "");
    }
  } else if (isNoConfig(c.error())) {
    auto root = projectRoot(invocation);
    if (!root) return root.error();
    found = findRulesets(*root, {}, invocation.Confine.empty() ? *root : "");
  } else {
    return c.error();
  }
  if (!found) return found.error();
  std::map<std::string, std::string> index;
  for (const auto& [file, refusal] : *found) {
    // What a link leads to outside the project or the confinement is no ruleset of it.
    if (!refusal.empty() || !readable(invocation, file)) continue;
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
