#pragma once
// The argument conversions of the operators and the phases. Nothing is
// coerced: each accepts exactly its kind and fails with an EvalError naming
// the offending value as show gives it.

#include <cstdint>
#include <string>
#include <string_view>

#include "values/decimal.h"
#include "values/value.h"

namespace pelg {

/// expectNumber for number text without a short form: the digits are read again.
Decimal numberFromText(const Value& value);
/// Raises "number expected, got <value shown>".
[[noreturn]] void numberExpected(const Value& value);

/// A number as a decimal; anything else fails: "number expected, got <value shown>". Decimals and the
/// short form of number text, the numbers of nearly every evaluation, are
/// taken without a call.
inline Decimal expectNumber(const Value& value) {
  if (value.isDecimal()) return value.asDecimal();
  if (const ShortNumber* s = value.shortNumber()) return Decimal(s->Negative, s->Coefficient, -s->Fraction);
  if (value.isNumberText()) return numberFromText(value);
  numberExpected(value);
}

/// Two short number texts compared by value without making decimals of them:
/// -1, 0 or 1. A zero is neither negative nor positive, whatever its sign.
inline int compareShort(const ShortNumber& a, const ShortNumber& b) {
  if (a.Negative != b.Negative) {
    if (a.Coefficient == 0 && b.Coefficient == 0) return 0;
    return a.Negative ? -1 : 1;
  }
  // One sign: the magnitudes at the finer scale. A coefficient that does not
  // fit a word at that scale is larger than any that does.
  int magnitude;
  if (a.Fraction == b.Fraction) {
    magnitude = (a.Coefficient > b.Coefficient) - (a.Coefficient < b.Coefficient);
  } else if (a.Fraction < b.Fraction) {
    uint64_t x;
    if (__builtin_mul_overflow(a.Coefficient, kWordPowersOfTen[b.Fraction - a.Fraction], &x)) {
      magnitude = 1;
    } else {
      magnitude = (x > b.Coefficient) - (x < b.Coefficient);
    }
  } else {
    uint64_t y;
    if (__builtin_mul_overflow(b.Coefficient, kWordPowersOfTen[a.Fraction - b.Fraction], &y)) {
      magnitude = -1;
    } else {
      magnitude = (a.Coefficient > y) - (a.Coefficient < y);
    }
  }
  return a.Negative ? -magnitude : magnitude;
}

/// A decimal compared with a short number text by value: -1, 0 or 1. A
/// word-sized decimal with at most 19 places is compared on the short form.
inline int compareDecimalWithShort(const Decimal& d, const ShortNumber& n) {
  if (d.smallCoefficient() && d.exponent() <= 0 && d.exponent() >= -19) {
    return compareShort(ShortNumber{d.smallValue(), static_cast<int>(-d.exponent()), d.negative()}, n);
  }
  return d.cmp(Decimal(n.Negative, n.Coefficient, -n.Fraction));
}

/// The numbers a and b compared: -1, 0 or 1; fails as expectNumber does, for a first.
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
