#pragma once
// The discovery of a project's ruleset files: by rules.include, by their names,
// from command-line words, and by metadata.id.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "project/context.h"

namespace pelg::project {

/// The project's ruleset files for check and test without arguments, or the
/// exit status to end with: 1 (no files), 2 (no configuration, after the usage
/// line) or 3 (a configuration that cannot be read). Diagnostics go to standard error.
Result<std::vector<std::string>, int> configuredRulesets(const Invocation& invocation, const std::string& command);

/// Whether the name, lower-cased, ends in ".ruleset.yaml", ".ruleset.yml" or ".ruleset.json".
bool isRulesetFile(std::string_view name);
/// The most files and folders the walk of findRulesets meets: many times what a
/// rules directory or a project's own files hold, so only a walk of far more (a
/// rules directory of "/") meets it.
inline constexpr int64_t kMaxRulesetWalkEntries = 200000;

/// The ruleset files under root, sorted by byte order: with patterns those whose
/// relative path matches one; without, those named like ruleset files. Tool,
/// dependency and build directories below the root are skipped, and so are the
/// kernel's file systems (files::walk); a directory that cannot be read is left
/// out with a "warning: " line on warnings, when given. A walk that meets more
/// than maxEntries entries stops and gives nothing, with a "warning: " line that
/// says so.
std::vector<std::string> findRulesets(const std::string& root, const std::vector<std::string>& patterns,
                                      std::ostream* warnings = nullptr, int64_t maxEntries = kMaxRulesetWalkEntries);
/// Command-line words as ruleset files: a directory stands for the ruleset files
/// under it, anything else for its resolved self; order kept.
std::vector<std::string> expand(const Invocation& invocation, const std::vector<std::string>& words);
/// The project's rulesets by metadata.id (a later file of one id wins); a file that
/// resolves outside the context's confinement (through a link) is none of them.
Result<std::map<std::string, std::string>> rulesetIndex(const Invocation& invocation);

}  // namespace pelg::project
