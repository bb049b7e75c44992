#pragma once
// What planning an expression (expression_plan.cc) and running it
// (expression_run.cc) take apart the same way: the segments of a variable path
// and the `in` operator. Private to the engine; inline, since the running side
// reads paths on every lookup.

#include <cstdint>
#include <string_view>

#include "engine/operators.h"

namespace pelg::expression_parts {

/// The end of the path segment that starts at p: the next "." or the path's
/// end. Paths are short: a plain loop beats a library call here.
inline const char* segmentEnd(const char* p, const char* end) {
  while (p != end && *p != '.') ++p;
  return p;
}

/// A list index of a variable path: ASCII digits only, fitting a 64-bit integer.
inline bool listIndex(std::string_view segment, uint64_t& out) {
  if (segment.empty()) return false;
  uint64_t n = 0;
  for (char c : segment) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) return false;
    n = n * 10 + digit;
  }
  out = n;
  return true;
}

/// Whether op is the `in` operator.
inline bool isInOperator(const BuiltinOperator* op) { return op->Name.size() == 2 && op->Name == "in"; }

}  // namespace pelg::expression_parts
