#pragma once
// The fixed detection table: which files are code and in which language, which
// directories a scan never enters, which lines are comments, and the 40
// detectors tried on every examined line. Everything here is compiled once, at
// the first use (the program touches it at start), and is read-only afterwards.

#include <re2/re2.h>
#include <re2/set.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelg::analyze {

/// The text as RE2 takes it.
inline re2::StringPiece piece(std::string_view text) { return re2::StringPiece(text.data(), text.size()); }

/// One row of the detection table.
struct Detector {
  std::string Library;
  std::string Kind;                     // schema, constraint, check, rule-definition, parameter, branch
  std::vector<std::string> Languages;   // empty: every language but the markup ones
  std::vector<std::string> Extensions;  // lower-case with the dot; empty: any
  double Confidence;
  std::unique_ptr<RE2> Expression;
  bool NeedsLiteral;
};

/// The rows that apply to files of one language and extension class, with one
/// set that matches a line against all of them at once.
class DetectorGroup {
 public:
  /// The table indexes of the rows that match the line, ascending (table order).
  void match(std::string_view line, std::vector<int>& rows) const;
  /// The table indexes of the group's rows, ascending.
  const std::vector<int>& rows() const { return rows_; }

 private:
  friend class DetectorTable;
  std::vector<int> rows_;
  std::unique_ptr<RE2::Set> set_;
};

/// The whole table.
class DetectorTable {
 public:
  const std::vector<Detector>& rows() const { return rows_; }
  /// The group for a file of the language and lower-case extension; nullptr for a
  /// text that is not a language code.
  const DetectorGroup* group(std::string_view language, std::string_view extension) const;

 private:
  friend const DetectorTable& detectors();
  DetectorTable();
  std::vector<Detector> rows_;
  // One group per language code, and one more for ts and js files whose extension a row names.
  std::vector<std::pair<std::string, DetectorGroup>> plain_;
  std::vector<std::pair<std::string, DetectorGroup>> extended_;
};

/// The table, built at first use. An expression that does not compile stops the program.
const DetectorTable& detectors();

/// Whether a row applies to a file of the language and lower-case extension.
bool applies(const Detector& row, std::string_view language, std::string_view extension);

/// The language code of a lower-case extension (with its dot), or "" for none.
std::string_view languageOf(std::string_view extension);

/// The lower-cased extension of the last element of a "/"-separated path, dot
/// included; "" when that element has no dot.
std::string extensionOf(std::string_view path);

/// Whether a walk passes over a directory of this name: the listed tool,
/// dependency and build directories, and every hidden one but ".github".
bool skipDir(std::string_view name);

/// Whether the trimmed line is not examined in a file of the language: empty,
/// or beginning with "//", "*", or "#" in the languages of hash comments.
bool isCommentLine(std::string_view trimmed, std::string_view language);

/// Whether the trimmed line begins a loop ("for", "foreach").
bool isLoopHeader(std::string_view trimmed);

/// The text without Unicode white space at both ends: wider than trimBlanks,
/// since code may be indented or padded with any white space its language takes.
std::string_view trimSpace(std::string_view text);

/// The text as RE2 matches it: unchanged when it is valid UTF-8, else a copy in
/// buffer with each byte that is not part of a valid sequence replaced by U+FFFD.
std::string_view matchable(std::string_view text, std::string& buffer);

/// Compiles an expression of the fixed tables; one that does not compile stops the program.
std::unique_ptr<RE2> compileFixed(std::string_view expression);

}  // namespace pelg::analyze
