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

/// num of number text without a short form: the digits are read again.
Decimal numberFromText(const Value& value);
/// Raises "number expected, got %s".
[[noreturn]] void numberExpected(const Value& value);

/// A number as a decimal; else "number expected, got %s". Decimals and the
/// short form of number text, the numbers of nearly every evaluation, are
/// taken without a call.
inline Decimal num(const Value& value) {
  if (value.isDecimal()) return value.asDecimal();
  if (const ShortNumber* s = value.shortNumber()) return Decimal(s->Negative, s->Coefficient, -s->Fraction);
  if (value.isNumberText()) return numberFromText(value);
  numberExpected(value);
}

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
