#pragma once
// The scanner: walks the files under a root without following links, lists
// the API schema files and runs the detection table over every line of every
// code file, each match becoming a hit with its facts, confidence, module,
// feature and fingerprint. It never fails: what it cannot read it passes over.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "analyze/report.h"

namespace pelg::analyze {

inline constexpr int64_t kDefaultMaxFiles = 20000;
inline constexpr int64_t kDefaultMaxHits = 5000;
/// A longer line ends the examination of its file.
inline constexpr size_t kMaxLineBytes = 1048576;

/// What one scan looks at.
struct ScanOptions {
  std::string Root;
  std::vector<std::string> Paths;  // files or directories inside the root; empty: the root
  std::vector<std::string> Include;
  std::vector<std::string> Exclude;
  /// Root-relative paths a file must be one of; nothing: no restriction.
  std::optional<std::unordered_set<std::string>> Only;
  std::map<std::string, std::vector<std::string>> Features;
  std::unordered_set<std::string> Baseline;  // fingerprints left out
  KnownNames Known;
  int64_t MaxFiles = 0;  // 0 or less: the defaults above
  int64_t MaxHits = 0;
  int64_t MaxBytes = 0;  // 0 or less: files::kDefaultScanLimit
  double MinConfidence = 0;
};

/// Scans, sorts, links and counts.
Report scan(const ScanOptions& options);

/// Every directory under the root (the root included) that holds a build file,
/// in walk order, with 0 hits.
std::vector<Module> findModules(const std::string& root);

/// The build tool of the first build file present in the directory, or "".
std::string buildOf(const std::string& dir);

/// The fingerprint of a hit: 16 hexadecimal digits of the SHA-256 of its file,
/// library and snippet (white-space runs made one blank), so that it survives
/// code moving above it.
std::string fingerprint(const std::string& file, const std::string& library, const std::string& snippet);

/// The hits one code file's content yields, appended to the report (the file's
/// facts and limits as in a scan). Returns false when the hit limit stopped it.
bool scanContent(std::string_view content, const std::string& rel, std::string_view language,
                 std::string_view extension, const std::string& module, const std::string& feature,
                 const ScanOptions& options, Report& report);

}  // namespace pelg::analyze
