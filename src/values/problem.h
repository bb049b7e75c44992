#pragma once
// Problems found while loading or checking a document, and the error of a failed load.

#include <string>
#include <vector>

#include "values/value.h"
#include "platform/error.h"

namespace pelg {

struct Problem {
  std::string Code;     // upper-case words joined by underscores
  std::string Message;
  std::string Rule;     // the rule concerned; empty when none
};

/// {"code", "message", "rule"}; "rule" left out when empty.
Value problemValue(const Problem& problem);

/// The detail of a failed load: its problems in the order found.
class LoadError : public ErrorDetail {
 public:
  explicit LoadError(std::vector<Problem> problems) : Problems(std::move(problems)) {}
  /// "CODE: message" for each problem, joined by "; ".
  std::string text() const;
  std::vector<std::string> codes() const;
  std::vector<Problem> Problems;
};

/// An Error carrying a LoadError with these problems.
Error loadErrorOf(std::vector<Problem> problems);
/// An Error carrying a LoadError with one problem (no rule id).
Error loadError(std::string code, std::string message);

}  // namespace pelg
