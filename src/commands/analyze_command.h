#pragma once
// The analyze command and the one analysis entry it shares with the MCP
// analyze tool: one request becomes one report, with the scan root, filters,
// limits and baseline settled from the request, the environment and pelg.yaml.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analyze/report.h"
#include "platform/result.h"
#include "platform/test_seam.h"
#include "project/config.h"
#include "project/context.h"

namespace pelg::commands {

/// One analysis; empty texts and zero limits mean "not given".
struct AnalyzeRequest {
  std::vector<std::string> Paths;  // directories or files, made absolute by analyze
  std::vector<std::string> Include;
  std::vector<std::string> Exclude;
  std::vector<std::string> Modules;   // module paths or names to keep
  std::vector<std::string> Features;  // names of analyze.features to keep
  std::string Changed;                // a git revision
  std::string Baseline;               // the baseline file to read
  std::string WriteBaseline;          // the baseline file to write
  int64_t MaxFiles = 0;
  int64_t MaxHits = 0;
  std::optional<double> MinConfidence;
};

/// Runs the analysis. Writes nothing but the baseline file of WriteBaseline (and
/// a warning on standard error when that baseline comes from a scan cut short).
/// Without paths, a -C folder (the invocation's Dir) that is missing or no folder is an
/// error, as a missing path is.
Result<pelg::analyze::Report> analyze(const project::Invocation& invocation, const AnalyzeRequest& request);

/// given when above 0; else the variable through envInt, defaulting to the
/// configuration's field when there is a configuration and the field is above 0,
/// else to fallback.
Result<int64_t> analyzeLimit(int64_t given, std::string_view variable, const project::Config* config, int64_t field,
                             int64_t fallback);

/// A finite decimal number from 0 to 1, blanks trimmed; else the error
/// "a confidence is a number between 0 and 1, not <quoted text>".
Result<double> parseConfidence(std::string_view text);

/// The fingerprints of a baseline file written by --write-baseline, read within readLimit bytes.
Result<std::unordered_set<std::string>> readBaseline(const std::string& path, int64_t readLimit);

/// The baseline file of the fingerprints: sorted, each once, indented JSON and a line feed.
std::string baselineText(std::vector<std::string> fingerprints);

/// The nearest directory, from dir upwards, that path lies in (or the top of the file system).
std::string commonDir(const std::string& dir, const std::string& path);

/// The files under root changed since the merge base of ref and HEAD, and the
/// files git does not track yet (ignored ones left out), as "/"-separated paths
/// relative to root. Runs git, but nothing the repository names (filters,
/// diff programs, pager, hooks, file-system monitor, transports; nor anything
/// of a repository within it): a repository with a filter that cannot be
/// switched off is refused, and so is one where a file git reads, in it or in a
/// repository within (a submodule), is not a regular file (a named pipe would
/// hold git). A ref that begins with "-" is refused. Each git run ends within
/// kGitTimeLimit; the files git may read that are not looked at beforehand (its
/// objects) are bounded by that alone.
Result<std::unordered_set<std::string>> changedFiles(const std::string& root, const std::string& ref);

/// The longest one git run of --changed may take: far longer than any real
/// repository needs, so that git held by something else (a named pipe among
/// the files it reads) is stopped.
inline constexpr std::chrono::seconds kGitTimeLimit{60};
/// For tests only: the time limit of each git run, for the guard's life; zero
/// for kGitTimeLimit. Set it while no analysis runs.
ScopedSeam<std::chrono::milliseconds> setGitTimeLimitForTests(std::chrono::milliseconds limit);

/// Concept key to the id of the first ruleset (ids ascending) that names it in
/// params or in a rule's target field; nothing when the rulesets cannot be listed,
/// with a warning that says why.
std::optional<pelg::analyze::KnownNames> knownNames(const project::Invocation& invocation);

/// Files one proposed ruleset per schema name of the report; 1 when a proposal
/// could not be filed, else 0. Lines go to standard output, problems to standard error.
int deriveAll(const project::Invocation& invocation, const pelg::analyze::Report& report);

}  // namespace pelg::commands
