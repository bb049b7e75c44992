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
#include "platform/test_seam.h"
#include "project/config.h"
#include "project/context.h"

namespace pelg::project {

/// A ruleset file that a search found. One that pelg does not read (a link that
/// leads out of the project, or to a file of the kernel) carries why, and is a
/// file that fails wherever it is judged: a ruleset of the project that nothing
/// judged, or that a build left out, must not pass as a clean run.
struct FoundRuleset {
  std::string Path;
  /// Why the file is not read, in a line that names it ("%q leads to %q, outside
  /// the project; not read ..."); empty for a file to read.
  std::string Refusal;

  bool operator==(const FoundRuleset&) const = default;
};

/// The project's ruleset files for check and test without arguments, or the
/// exit status to end with: 1 (no files, or a walk that met its bound), 2 (no
/// configuration, after the usage line) or 3 (a configuration that cannot be
/// read, or whose rules directory is refused: Config::readableRulesDir).
/// Diagnostics go to standard error.
Result<std::vector<FoundRuleset>, int> configuredRulesets(const Invocation& invocation, const std::string& command);
/// The ruleset files the configuration names: findRulesets of its rules
/// directory (Config::readableRulesDir) with its include patterns, links out of
/// its root (as linksWithin has it) refused, warnings on the context's. Empty
/// when there are none; the error of a rules directory refused, or of a walk
/// that met its bound.
Result<std::vector<FoundRuleset>> configuredFiles(const Invocation& invocation, const Config& config);

/// Whether the name, lower-cased, ends in ".ruleset.yaml", ".ruleset.yml" or ".ruleset.json".
bool isRulesetFile(std::string_view name);
/// The most files and folders the walk of findRulesets meets: many times what a
/// rules directory or a project's own files hold, so only a walk of far more (a
/// rules directory of "/") meets it.
inline constexpr int64_t kMaxRulesetWalkEntries = 200000;

/// For tests only: the bound the walks of findRulesets take when none is given,
/// in place of kMaxRulesetWalkEntries (0 for that one), so that a test of a
/// command meets it with a small tree; set for the guard's life, while no
/// command runs.
ScopedSeam<int64_t> setRulesetWalkBoundForTests(int64_t bound);

/// The ruleset files under root, sorted by byte order: with patterns those whose
/// relative path matches one; without, those named like ruleset files. Tool,
/// dependency and build directories below the root are skipped, and so are the
/// kernel's file systems (files::walk); a directory that cannot be read is left
/// out with a "warning: " line on warnings, when given. With a project folder, a
/// link found that leads neither into it nor below the root, or that leads to a
/// file of the kernel, is found refused, its target never opened
/// (ProjectFolders); without one, links are taken wherever they lead. Any other
/// entry that is no directory is a file to read, whatever it is (a FIFO, a link
/// to nothing or to a folder): its reader says why it fails. A walk that meets
/// more than maxEntries entries (0: kMaxRulesetWalkEntries) has found no answer:
/// the error says so and which folder to name.
Result<std::vector<FoundRuleset>> findRulesets(const std::string& root, const std::vector<std::string>& patterns,
                                               const std::string& project = "", std::ostream* warnings = nullptr,
                                               int64_t maxEntries = 0);
/// The project folder that the search of a folder, and the references of the
/// rulesets in it, leave links out of: the root of the folder's own project (the
/// configuration the context names, else the one found from the folder up; a
/// repository below that root stands for its own: configuredProject), or
/// the folder that stands for it when it lies in none (unconfiguredProject);
/// none for a confined context, whose readers refuse what resolves outside the
/// confinement, each as it tells its caller.
std::string linksWithin(const Invocation& invocation, const std::string& folder);
/// Command-line words as ruleset files: a directory stands for the ruleset files
/// under it (findRulesets within linksWithin of it, warnings on the context's),
/// those it refuses included; anything else for its resolved self, to be read;
/// order kept. The error of a walk that met its bound, and of a directory that
/// gives no ruleset file ("no *.ruleset.* files under %s").
Result<std::vector<FoundRuleset>> expand(const Invocation& invocation, const std::vector<std::string>& words);
/// The project's rulesets by metadata.id (a later file of one id wins); a file that
/// resolves outside the context's confinement (through a link) is none of them,
/// and nor is one that findRulesets refuses (a link out of the project). The error of a
/// configuration that cannot be read or whose rules directory is refused, or of a walk
/// that met its bound.
Result<std::map<std::string, std::string>> rulesetIndex(const Invocation& invocation);

}  // namespace pelg::project
