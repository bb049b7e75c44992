#pragma once
// The result of a code-base analysis: the schema files and the decisions found
// in code, their modules and features, and the concepts decided in more than
// one language. The scanner fills it; it is printed as JSON, Markdown or SARIF.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "values/value.h"
#include "platform/result.h"

namespace pelg::analyze {

/// The note every report carries.
inline constexpr std::string_view kReportNote =
    "Schemas can be turned into baseline rulesets with 'pelg derive' (deterministic). Hits are candidates: read "
    "the code around each one to learn what it decides, then write the rule. Pattern matching finds where "
    "decisions are made, not what they mean.";

/// One decision found in code.
struct Hit {
  std::string File;  // relative to the root, "/"-separated
  int64_t Line = 0;  // 1-based
  std::string Language;
  std::string Library;
  std::string Kind;
  std::string Snippet;  // the trimmed line, cut after 200 bytes with "..."
  std::string Name;
  std::string Op;
  std::string Value;
  double Confidence = 0;
  std::string Module;  // "." when none
  std::string Feature;
  std::string CoveredBy;
  std::string Fingerprint;  // 16 lower-case hexadecimal digits
};

/// An API schema file and its schema names.
struct Schema {
  std::string Path;
  std::string Kind;  // openapi or json-schema
  std::optional<std::vector<std::string>> Names;  // nothing: written as null
};

/// A directory that holds a build file.
struct Module {
  std::string Path;  // relative to the root, "." for the root
  std::string Build;
  int64_t Hits = 0;
};

/// One place of a candidate, copied from a hit.
struct Site {
  std::string File;
  int64_t Line = 0;
  std::string Language;
  std::string Name;
  std::string Op;
  std::string Value;
};

/// One concept compared with a number in several language families.
struct Candidate {
  std::string Key;
  std::vector<std::string> Languages;  // distinct, ascending
  std::vector<std::string> Values;     // distinct, ascending by bytes
  bool Drift = false;                  // some two families share no value
  std::string CoveredBy;
  std::vector<Site> Sites;
};

/// Concept key to the id of the ruleset that names it.
using KnownNames = std::map<std::string, std::string>;

/// A file the scan passed over because it holds more bytes than one scanned
/// file may.
struct OversizedFile {
  std::string File;  // relative to the root, "/"-separated
  int64_t Bytes = 0;
};

/// A file the scan read but examined in part or not at all, or an entry of
/// the tree it could not reach.
struct SkippedFile {
  enum class Reason { Binary, LongLine, LongPath };
  std::string File;  // relative to the root, "/"-separated
  Reason Why = Reason::Binary;
  int64_t Line = 0;  // LongLine: the 1-based number of the line too long; those before it were examined
};

struct Report {
  std::string Root;
  std::vector<std::string> Paths;
  int64_t FilesScanned = 0;
  std::vector<Schema> Schemas;
  std::vector<Hit> Hits;
  std::map<std::string, int64_t> ByLibrary;
  std::vector<Module> Modules;
  std::map<std::string, int64_t> ByFeature;
  std::vector<Candidate> Candidates;
  int64_t Baselined = 0;
  int64_t BelowConfidence = 0;
  bool Truncated = false;
  std::string Note{kReportNote};
  /// Not part of the record: the files passed over for their size, in walk
  /// order, and the limit of bytes per file that the scan used.
  std::vector<OversizedFile> TooLarge;
  int64_t MaxBytes = 0;
  /// Not part of the record either: the files passed over for what they hold
  /// and the entries out of reach, in walk order.
  std::vector<SkippedFile> Skipped;

  /// Marks the hits whose concept a ruleset names and collects the candidates.
  /// The hits must be sorted by file, line and library.
  void link(const KnownNames& known);
  /// The Markdown document; it ends with a line feed.
  std::string markdown() const;
  /// The SARIF 2.1.0 document for the program version, without a final line feed.
  Result<std::string> sarif(std::string_view version) const;
};

/// The report as the JSON record, members in field order. Texts taken from the
/// scanned files are written with every byte that is not UTF-8 as U+FFFD.
Value toValue(const Report& report);

/// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validText(std::string_view text);

/// The language family of a language code: web, jvm, dotnet, or the code itself.
std::string_view family(std::string_view language);

}  // namespace pelg::analyze
