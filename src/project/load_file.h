#pragma once
// How files become compiled rulesets on the command line: a ruleset file with
// the registry of its sibling ruleset files and a loader of entity schema files
// relative to it, or a bundle or manifest file. Reads of files that a ruleset
// refers to stay inside the context's confinement directory.

#include <map>
#include <optional>
#include <set>
#include <string>

#include "model/loading.h"
#include "model/ruleset.h"
#include "values/value.h"
#include "platform/result.h"
#include "project/context.h"

namespace pelg::project {

/// Ruleset id to the raw document of the ruleset file that declares it.
using RulesetRegistry = std::map<std::string, Value>;

/// The registries of the directories that one run reads, each directory read
/// once: a run over many rulesets of one folder reads every sibling once, not
/// once per ruleset.
class RegistryCache {
 public:
  /// directoryRegistry of the directory, read on its first use.
  const RulesetRegistry& of(const Invocation& invocation, const std::string& dir);

 private:
  std::map<std::string, RulesetRegistry> byDirectory_;
};

/// The entity schema documents that one run's loads read, each file read once:
/// a run that checks many rulesets derived from one description reads and
/// parses it once, not once per ruleset. A document is kept by its real path as
/// read and brought into the value model; a file that could not be read is not
/// kept, so each use reads it again and warns again. One cache is used by one
/// thread at a time.
class SchemaFileCache {
 public:
  /// The document kept for the real path, if any.
  std::optional<Value> find(const std::string& realPath) const;
  /// Keeps the document read from the real path, normalized (as read when it
  /// cannot be), and gives what is kept.
  Value keep(const std::string& realPath, const Value& document);
  /// Whether the document is one that keep gave in the value model: the very
  /// tree kept, not a copy of it or of anything else.
  bool keptNormalized(const Value& document) const;

 private:
  std::map<std::string, Value> byPath_;
  // The root of each document kept in the value model; each lives as long as
  // the cache, so no other tree can take its address.
  std::set<const void*> normalizedRoots_;
};

/// The compiled ruleset of a ruleset file. A file with YAML portability problems
/// is not loaded: the error is a LoadError holding exactly those problems. The
/// siblings come from the cache when one is given.
Result<RuleSetPtr> loadFile(const Invocation& invocation, const std::string& path, RegistryCache* registries = nullptr);
/// The ruleset files directly in the directory ("*.ruleset.*", by name) by their
/// metadata.id; a later file wins. Files outside the confinement are left out, and so,
/// without one, are links that lead out of the project or to the kernel's files;
/// unreadable ones with a warning on standard error; an unlistable directory gives an
/// empty registry.
RulesetRegistry directoryRegistry(const Invocation& invocation, const std::string& dir);
/// The registry as Load asks for it.
Registry registryOf(RulesetRegistry registry);
/// The same without a copy, for a Load that returns before the registry ends.
Registry registryView(const RulesetRegistry& registry);
/// The schema loader for rulesets in the directory: a "/"-separated reference
/// relative to it gives that file's document, or nothing when the file may not
/// be read (readableReference), does not exist or cannot be read (the last with
/// a warning on standard error). With the context's SchemaFiles a file is read
/// at its first use only.
SchemaLoader fileLoader(const Invocation& invocation, const std::string& dir);
/// What the loads of the context may take as normalized among the documents of
/// its file loaders: those its SchemaFiles kept so; nothing without SchemaFiles.
KnownNormalized knownNormalized(const Invocation& invocation);
/// Whether the file may be read: always without a confinement directory, else
/// only when its resolved path lies inside that directory, and in no ".git"
/// folder there.
bool readable(const Invocation& invocation, const std::string& path);
/// Whether the file that a ruleset of dir names by the "/"-separated reference
/// (an entity schema, a document its bindings name) may be read: in a confined
/// context as readable has it; in another, when its resolved path lies in the
/// project of dir (linksWithin) or below dir, and on no file system of the kernel
/// (ProjectFolders). A refusal of the latter is told on the context's warnings:
/// "%q (named by a ruleset in DIR) leads to %q, outside the project; not read",
/// and where no pelg.yaml marks the project, what to do: " (no pelg.yaml marks a
/// project that holds both: run pelg from a folder that holds both, not the
/// home, or run 'pelg init' there)".
bool readableReference(const Invocation& invocation, const std::string& dir, const std::string& reference);
/// Why readableReference refuses the reference, without telling anyone: the
/// refusal of ProjectFolders, or for a confined context "leads outside %q, the
/// folder this run reads"; none when it may be read.
std::optional<std::string> referenceRefusal(const Invocation& invocation, const std::string& dir,
                                            const std::string& reference);
/// The compiled ruleset of a bundle file when bundlePath is not empty, else of a
/// manifest file. Read errors are "<path>: <error>".
Result<RuleSetPtr> source(const Invocation& invocation, const std::string& bundlePath, const std::string& manifestPath);

}  // namespace pelg::project
