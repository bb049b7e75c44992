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
/// Raises "number expected, got <value shown>".
[[noreturn]] void numberExpected(const Value& value);

/// A number as a decimal; else "number expected, got <value shown>". Decimals and the
/// short form of number text, the numbers of nearly every evaluation, are
/// taken without a call.
inline Decimal num(const Value& value) {
  if (value.isDecimal()) return value.asDecimal();
  if (const ShortNumber* s = value.shortNumber()) return Decimal(s->Negative, s->Coefficient, -s->Fraction);
  if (value.isNumberText()) return numberFromText(value);
  numberExpected(value);
}

/// Two short number texts compared by value without making decimals of them:
/// -1, 0 or 1.
inline int compareShort(const ShortNumber& a, const ShortNumber& b) {
  int sa = a.Coefficient == 0 ? 0 : (a.Negative ? -1 : 1);
  int sb = b.Coefficient == 0 ? 0 : (b.Negative ? -1 : 1);
  if (sa != sb || sa == 0) return sa < sb ? -1 : (sa > sb ? 1 : 0);
  // Both at the finer scale: 19 digits times 10^19 stays below 2^128.
  using u128 = unsigned __int128;
  u128 x = a.Coefficient;
  u128 y = b.Coefficient;
  if (a.Fraction < b.Fraction) {
    x *= kWordPowersOfTen[b.Fraction - a.Fraction];
  } else if (b.Fraction < a.Fraction) {
    y *= kWordPowersOfTen[a.Fraction - b.Fraction];
  }
  int r = x < y ? -1 : (x > y ? 1 : 0);
  return sa * r;
}

/// num(a) compared with num(b): -1, 0 or 1; fails as num does, a first.
int compareNum(const Value& a, const Value& b);
/// A boolean; else "boolean expected, got <value shown>".
bool boolean(const Value& value);
/// A string; else "string expected, got <value shown>".
const std::string& text(const Value& value);
/// A non-negative whole number, saturated at the largest 64-bit integer; else
/// "<what> must be a non-negative whole number".
int64_t index(const Value& value, std::string_view what);

/// A count or difference as number text.
Value intNumber(int64_t n);

}  // namespace pelg
