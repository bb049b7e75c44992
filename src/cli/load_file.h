#pragma once
// How files become compiled rulesets on the command line: a ruleset file with
// the registry of its sibling ruleset files and a loader of entity schema files
// relative to it, or a bundle or manifest file. Reads of files that a ruleset
// refers to stay inside the context's confinement directory.

#include <map>
#include <string>

#include "cli/context.h"
#include "model/loading.h"
#include "model/ruleset.h"
#include "model/value.h"
#include "platform/result.h"

namespace pelg::cli {

/// Ruleset id to the raw document of the ruleset file that declares it.
using RulesetRegistry = std::map<std::string, Value>;

/// The compiled ruleset of a ruleset file. A file with YAML portability problems
/// is not loaded: the error is a LoadError holding exactly those problems.
Result<RuleSetPtr> loadFile(const Cli& cli, const std::string& path);
/// The ruleset files directly in the directory ("*.ruleset.*", by name) by their
/// metadata.id; a later file wins. Files outside the confinement are left out, unreadable
/// ones with a warning on standard error; an unlistable directory gives an empty registry.
RulesetRegistry directoryRegistry(const Cli& cli, const std::string& dir);
/// The registry as Load asks for it.
Registry registryOf(RulesetRegistry registry);
/// The schema loader for rulesets in the directory: a "/"-separated reference
/// relative to it gives that file's document, or nothing when the file is not
/// readable under the confinement, does not exist or cannot be read (the last with
/// a warning on standard error).
SchemaLoader fileLoader(const Cli& cli, const std::string& dir);
/// Whether the file may be read: always without a confinement directory, else
/// only when its resolved path lies inside that directory.
bool readable(const Cli& cli, const std::string& path);
/// The compiled ruleset of a bundle file when bundlePath is not empty, else of a
/// manifest file. Read errors are "<path>: <error>".
Result<RuleSetPtr> source(const Cli& cli, const std::string& bundlePath, const std::string& manifestPath);

}  // namespace pelg::cli
