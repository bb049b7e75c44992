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

#include "model/value.h"
#include "platform/result.h"

namespace pelg::analyze {

/// The note every report carries.
inline constexpr std::string_view kReportNote =
    "Schemas can be turned into baseline rulesets with 'pelg derive' (deterministic). Hits are candidates: read "
    "the code around each one to learn what it decides, then write the rule. Pattern matching finds where "
    "decisions are made, not what they mean.";

/// One decision found in code.
struct Hit {
  std::string file;  // relative to the root, "/"-separated
  int64_t line = 0;  // 1-based
  std::string language;
  std::string library;
  std::string kind;
  std::string snippet;  // the trimmed line, cut after 200 bytes with "..."
  std::string name;
  std::string op;
  std::string value;
  double confidence = 0;
  std::string module;  // "." when none
  std::string feature;
  std::string coveredBy;
  std::string fingerprint;  // 16 lower-case hexadecimal digits
};

/// An API schema file and its schema names.
struct Schema {
  std::string path;
  std::string kind;  // openapi or json-schema
  std::optional<std::vector<std::string>> names;  // nothing: written as null
};

/// A directory that holds a build file.
struct Module {
  std::string path;  // relative to the root, "." for the root
  std::string build;
  int64_t hits = 0;
};

/// One place of a candidate, copied from a hit.
struct Site {
  std::string file;
  int64_t line = 0;
  std::string language;
  std::string name;
  std::string op;
  std::string value;
};

/// One concept compared with a number in several language families.
struct Candidate {
  std::string key;
  std::vector<std::string> languages;  // distinct, ascending
  std::vector<std::string> values;     // distinct, ascending by bytes
  bool drift = false;                  // some two families share no value
  std::string coveredBy;
  std::vector<Site> sites;
};

/// Concept key to the id of the ruleset that names it.
using KnownNames = std::map<std::string, std::string>;

struct Report {
  std::string root;
  std::vector<std::string> paths;
  int64_t filesScanned = 0;
  std::vector<Schema> schemas;
  std::vector<Hit> hits;
  std::map<std::string, int64_t> byLibrary;
  std::vector<Module> modules;
  std::map<std::string, int64_t> byFeature;
  std::vector<Candidate> candidates;
  int64_t baselined = 0;
  int64_t belowConfidence = 0;
  bool truncated = false;
  std::string note{kReportNote};

  /// Marks the hits whose concept a ruleset names and collects the candidates.
  /// The hits must be sorted by file, line and library.
  void link(const KnownNames& known);
  /// The Markdown document; it ends with a line feed.
  std::string Markdown() const;
  /// The SARIF 2.1.0 document for the program version, without a final line feed.
  Result<std::string> SARIF(std::string_view version) const;
};

/// The report as the JSON record, members in field order. Texts taken from the
/// scanned files are written with every byte that is not UTF-8 as U+FFFD.
Value toValue(const Report& report);

/// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validText(std::string_view text);

/// The language family of a language code: web, jvm, dotnet, or the code itself.
std::string_view family(std::string_view language);

}  // namespace pelg::analyze
