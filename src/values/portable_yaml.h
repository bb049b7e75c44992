#pragma once
// The portable YAML reader: the JSON value that a YAML 1.2 core-schema reading
// gives, together with everything in the file that YAML readers of other
// versions or other programs could read differently (problems with the code
// YAML_NOT_PORTABLE, which never stop the reading).

#include <string>
#include <string_view>
#include <vector>

#include "values/problem.h"
#include "values/value.h"
#include "platform/result.h"
#include "platform/test_seam.h"

namespace pelg {

/// A document read from a file: its value and its YAML portability problems, in
/// the order found (JSON documents have none).
struct Document {
  pelg::Value Value;
  std::vector<Problem> Problems;
};

/// The problem code of everything the portable reader reports.
inline constexpr std::string_view kYAMLNotPortable = "YAML_NOT_PORTABLE";

/// What an untagged plain scalar of a ruleset file reads as.
struct PlainScalar {
  pelg::Value Value;
  std::string Name;         // its member name as a key, unless NameIsText
  bool NameIsText = false;  // the member name is the scalar's own text
  bool Disagree = false;    // a YAML 1.1 reader reads it otherwise (a problem)
};

/// The reading of parseYAML for an untagged plain scalar, into out (Disagree is
/// set even when the reading fails). Errors (without the line): a number out of
/// range, a text the core reading refuses.
Status readPlainScalar(const std::string& text, PlainScalar& out);

/// Reads the first document of the bytes (null when there is none). Errors: the
/// parser's syntax errors ("yaml: line N: ..."), unusable nodes, numbers that
/// JSON cannot carry, nesting deeper than 1000 levels and runaway alias expansion.
Result<Document> parseYAML(std::string_view bytes);
/// For tests only: a function called with the bytes of every parseYAML (nullptr
/// for none), so that a test can count the strict readings a run makes; set for
/// the guard's life, while nothing is being read.
using YAMLReadHook = void (*)(std::string_view bytes);
ScopedSeam<YAMLReadHook> setYAMLReadHookForTests(YAMLReadHook hook);

}  // namespace pelg
