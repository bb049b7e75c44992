// Ruleset, bundle and manifest files into compiled rulesets.

#include "project/load_file.h"

#include <memory>
#include <utility>

#include "values/normalize.h"
#include "values/problem.h"
#include "platform/files.h"
#include "platform/git_folder.h"
#include "platform/quote.h"
#include "project/config.h"
#include "project/config_rulesets.h"
#include "project/document.h"
#include "project/output.h"
#include "project/project_folders.h"

namespace pelg::project {

namespace {

bool isRulesetName(const std::string& name) { return name.find(".ruleset.") != std::string::npos; }

}  // namespace

bool readable(const Invocation& invocation, const std::string& path) {
  if (invocation.Confine.empty()) return true;
  Result<std::string> absolute = files::abs(path);
  if (!absolute) return false;
  Result<std::string> resolved = files::realPath(*absolute);
  if (!resolved) return false;
  Result<std::string> relative = files::rel(invocation.Confine, *resolved);
  if (!relative) return false;
  // git's folder holds what git keeps of the project, none of its files.
  return !files::climbsOut(*relative) && !files::inGitFolder(*relative);
}

namespace {

// The folders the files a ruleset of dir names may lie in, for a context
// without a confinement: its own project's (linksWithin), and the ruleset's own
// folder (a ruleset checked from outside the project reads what lies beside and below it).
ProjectFolders referenceFolders(const Invocation& invocation, const std::string& dir) {
  return ProjectFolders({dir, linksWithin(invocation, dir)});
}

// Whether no configuration marks the project of dir: none is named, and none
// lies in dir or above it.
bool outsideAnyConfiguredProject(const Invocation& invocation, const std::string& dir) {
  Invocation at = invocation;
  if (invocation.ConfigPath.empty()) at.Dir = dir;
  Result<std::string> found = findConfig(at);
  return !found && isNoConfig(found.error());
}

}  // namespace

std::optional<std::string> referenceRefusal(const Invocation& invocation, const std::string& dir,
                                            const std::string& reference) {
  std::string path = files::join(dir, reference);
  if (!invocation.Confine.empty()) {
    if (readable(invocation, path)) return std::nullopt;
    return "leads outside " + quote(invocation.Confine) + ", the folder this run reads";
  }
  return referenceFolders(invocation, dir).refusal(path);
}

bool readableReference(const Invocation& invocation, const std::string& dir, const std::string& reference) {
  std::optional<std::string> refusal = referenceRefusal(invocation, dir, reference);
  if (!refusal) return true;
  if (!invocation.Confine.empty()) return false;
  std::string refused = quote(reference) + " (named by a ruleset in " + dir + ") " + *refusal + "; not read";
  // Without a pelg.yaml the project is drawn around the folder pelg runs in,
  // which the user may only have left for the rules' own.
  if (refusal->ends_with(", outside the project") && outsideAnyConfiguredProject(invocation, dir)) {
    refused += " (no pelg.yaml marks a project that holds both: run pelg from a folder that holds both, not the home, "
               "or run 'pelg init' there)";
  }
  warn(invocation, refused);
  return false;
}

RulesetRegistry directoryRegistry(const Invocation& invocation, const std::string& dir) {
  RulesetRegistry registry;
  Result<std::vector<std::string>> names = files::readDir(dir);
  if (!names) return registry;
  std::optional<ProjectFolders> folders;  // found at the first link
  for (const std::string& name : *names) {
    if (!isRulesetName(name)) continue;
    std::string path = files::join(dir, name);
    // Parents are read under the same confinement as schemas: a sibling that
    // leads outside it (through a link) is not a ruleset of this directory.
    if (!readable(invocation, path)) continue;
    // Nor is one linked from outside the project, or from the kernel's files.
    if (invocation.Confine.empty()) {
      Result<files::FileInfo> entry = files::lstat(path);
      if (entry && entry->Type == files::FileType::Symlink) {
        if (!folders) folders.emplace(referenceFolders(invocation, dir));
        if (std::optional<std::string> refusal = folders->refusal(path)) {
          warn(invocation, quote(path) + " " + *refusal + "; left out of the registry");
          continue;
        }
      }
    }
    Result<Document> document = readDocument(path, invocation.ReadLimit);
    if (!document) {
      warn(invocation, path + " is not readable and is left out of the registry: " + document.error().message());
      continue;
    }
    const Value& value = document->Value;
    if (!value.isObject()) continue;
    const Object& root = value.asObject();
    const Value* kind = root.Get("kind");
    if (kind == nullptr || !kind->isString() || kind->asString() != "RuleSet") continue;
    const Value* metadata = root.Get("metadata");
    if (metadata == nullptr || !metadata->isObject()) continue;
    const Value* id = metadata->asObject().Get("id");
    if (id == nullptr || !id->isString()) continue;
    registry[id->asString()] = value;
  }
  return registry;
}

Registry registryOf(RulesetRegistry registry) {
  auto shared = std::make_shared<const RulesetRegistry>(std::move(registry));
  return [shared](const std::string& id) -> std::optional<Value> {
    auto found = shared->find(id);
    if (found == shared->end()) return std::nullopt;
    return found->second;
  };
}

Registry registryView(const RulesetRegistry& registry) {
  const RulesetRegistry* view = &registry;
  return [view](const std::string& id) -> std::optional<Value> {
    auto found = view->find(id);
    if (found == view->end()) return std::nullopt;
    return found->second;
  };
}

const RulesetRegistry& RegistryCache::of(const Invocation& invocation, const std::string& dir) {
  std::string key = files::clean(dir);
  auto found = byDirectory_.find(key);
  if (found == byDirectory_.end()) found = byDirectory_.emplace(key, directoryRegistry(invocation, dir)).first;
  return found->second;
}

namespace {

// The node that identifies a tree: its object or list; nothing for a scalar or
// a null reference, which have no identity of their own.
const void* rootOf(const Value& value) {
  if (value.isObject()) return value.asObjectPtr();
  if (value.isList()) return value.asList();
  return nullptr;
}

}  // namespace

std::optional<Value> SchemaFileCache::find(const std::string& realPath) const {
  auto found = byPath_.find(realPath);
  if (found == byPath_.end()) return std::nullopt;
  return found->second;
}

Value SchemaFileCache::keep(const std::string& realPath, const Value& document) {
  // Kept in the value model, so that each load reads it where it lies instead
  // of copying it; a document that cannot be brought there fails every load
  // that uses it, as it would when read anew.
  Result<Value> normalized = normalize(document);
  Value kept = normalized ? std::move(*normalized) : document;
  auto [at, added] = byPath_.emplace(realPath, std::move(kept));
  if (added && normalized) {
    if (const void* root = rootOf(at->second)) normalizedRoots_.insert(root);
  }
  return at->second;
}

bool SchemaFileCache::keptNormalized(const Value& document) const {
  const void* root = rootOf(document);
  return root != nullptr && normalizedRoots_.count(root) != 0;
}

KnownNormalized knownNormalized(const Invocation& invocation) {
  if (!invocation.SchemaFiles) return {};
  std::shared_ptr<const SchemaFileCache> cache = invocation.SchemaFiles;
  return [cache](const Value& document) { return cache->keptNormalized(document); };
}

SchemaLoader fileLoader(const Invocation& invocation, const std::string& dir) {
  // The loader outlives this call: it keeps its own copy of the context.
  Invocation context = invocation;
  return [context, dir](const std::string& reference) -> std::optional<Value> {
    // References are "/"-separated on every platform, and always relative to the ruleset.
    std::string path = files::join(dir, reference);
    if (!readableReference(context, dir, reference)) return std::nullopt;
    if (!files::stat(path)) return std::nullopt;
    // Kept by the file's real path: the same reference from another directory,
    // or through a link, may name another file.
    std::optional<std::string> real;
    if (context.SchemaFiles) {
      if (Result<std::string> resolved = files::realPath(path)) real = std::move(*resolved);
      if (real) {
        if (std::optional<Value> kept = context.SchemaFiles->find(*real)) return kept;
      }
    }
    Result<Document> document = readDocument(path, context.ReadLimit);
    if (!document) {
      warn(context, path + " is not readable: " + document.error().message());
      return std::nullopt;
    }
    if (real) return context.SchemaFiles->keep(*real, document->Value);
    return document->Value;
  };
}

Result<RuleSetPtr> loadFile(const Invocation& invocation, const std::string& path, RegistryCache* registries) {
  Result<Document> document = readDocument(path, invocation.ReadLimit);
  if (!document) return Error::wrap(path + ": ", document.error());
  if (!document->Problems.empty()) return loadErrorOf(document->Problems);
  std::string dir = files::dir(path);
  if (registries != nullptr)
    return Load(document->Value, registryView(registries->of(invocation, dir)), fileLoader(invocation, dir));
  return Load(document->Value, registryOf(directoryRegistry(invocation, dir)), fileLoader(invocation, dir));
}

Result<RuleSetPtr> source(const Invocation& invocation, const std::string& bundlePath,
                          const std::string& manifestPath) {
  const std::string& path = bundlePath.empty() ? manifestPath : bundlePath;
  Result<Document> document = readDocument(path, invocation.ReadLimit);
  if (!document) return Error::wrap(path + ": ", document.error());
  if (!bundlePath.empty()) return FromBundle(document->Value);
  return FromManifest(document->Value);
}

}  // namespace pelg::project
