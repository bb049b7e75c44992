#pragma once
// The argument conversions of the operators and the phases. Nothing is
// coerced: each accepts exactly its kind and fails with an EvalError naming
// the offending value as show gives it.

#include <cstdint>
#include <string>
#include <string_view>

#include "model/decimal.h"
#include "model/value.h"

namespace pelg {

/// A number as a decimal; else "number expected, got %s".
Decimal num(const Value& value);
/// num(a) compared with num(b): -1, 0 or 1; fails as num does, a first.
int compareNum(const Value& a, const Value& b);
/// A boolean; else "boolean expected, got %s".
bool boolean(const Value& value);
/// A string; else "string expected, got %s".
const std::string& text(const Value& value);
/// A non-negative whole number, saturated at the largest 64-bit integer; else
/// "<what> must be a non-negative whole number".
int64_t index(const Value& value, std::string_view what);

/// A count or difference as number text.
Value intNumber(int64_t n);

}  // namespace pelg
