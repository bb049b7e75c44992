#pragma once
// decimal: an arbitrary-precision decimal floating-point number, rounded half
// even to 34 significant digits after every operation. The coefficient lives in
// a machine word while it fits and in a shared, immutable block beyond that
// (two words up to 38 digits, GMP past them).

#include <gmp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The arbitrary-precision integer of GMP's C++ interface, declared only: the
// files that compute with it include <gmpxx.h>, whose templates are far too
// heavy for every user of the value model.
template <class T, class U>
class __gmp_expr;
typedef __gmp_expr<mpz_t, mpz_t> mpz_class;

namespace pelg {

class Decimal {
 public:
  static constexpr int kPrecision = 34;
  static constexpr int64_t kMaxAdjusted = 999999;
  static constexpr int64_t kMaxTextExponent = 1999998;

  /// The zero decimal: not negative, coefficient 0, exponent 0.
  Decimal() = default;
  /// A value from its parts; the coefficient is taken as its magnitude.
  /// Exponents beyond +-2^61 are clamped there: every non-zero value is far out
  /// of range by then and a zero is a zero at any exponent.
  Decimal(bool negative, const mpz_class& coefficient, int64_t exponent);
  Decimal(bool negative, uint64_t coefficient, int64_t exponent)
      : neg_(negative), exp_(clampedExponent(exponent)), small_(coefficient) {}

  /// Exact, also for the most negative 64-bit integer.
  static Decimal fromInt(int64_t n);
  /// The value of a decimal text, or nothing (no message).
  static std::optional<Decimal> parse(std::string_view text);
  /// 10^n as an arbitrary-precision integer, n >= 0 (table for 0..127).
  static mpz_class pow10(int64_t n);

  bool negative() const { return neg_; }
  int64_t exponent() const { return exp_; }
  /// The coefficient as an arbitrary-precision integer (a copy when it is small).
  mpz_class coefficient() const;
  /// Whether the coefficient fits in a machine word, and its value then.
  bool smallCoefficient() const { return !big_; }
  uint64_t smallValue() const { return small_; }

  int digits() const;
  int64_t adjusted() const { return exp_ + digits() - 1; }
  bool isZero() const { return !big_ && small_ == 0; }
  Decimal negate() const;

  Decimal rescale(int64_t e) const;
  Decimal round(int p) const;

  struct Checked;
  Checked fix() const;
  Checked add(const Decimal& b) const;
  Checked sub(const Decimal& b) const;
  Checked mul(const Decimal& b) const;
  /// b must not be zero: callers refuse it first with "division by zero".
  Checked div(const Decimal& b) const;
  Checked rem(const Decimal& b) const;
  Checked quantize(int places) const;

  int cmp(const Decimal& b) const;
  bool isWhole() const;
  int64_t toInt() const;
  /// Plain decimal text: never an exponent, no trailing fraction zeros, "0" for zero.
  std::string String() const;

 private:
  struct Big;  // a coefficient above 2^64 - 1 with its digit count
  friend struct DecimalOps;

  static constexpr int64_t kExponentLimit = int64_t{1} << 61;
  static constexpr int64_t clampedExponent(int64_t e) {
    return e < -kExponentLimit ? -kExponentLimit : (e > kExponentLimit ? kExponentLimit : e);
  }

  bool neg_ = false;
  int64_t exp_ = 0;
  uint64_t small_ = 0;               // the coefficient while big_ is empty
  std::shared_ptr<const Big> big_;  // the coefficient when it needs more than a word; never zero
};

/// The outcome of an operation that can overflow: the value, and whether it
/// overflowed (callers report "<op> overflowed" and ignore the value then).
struct Decimal::Checked {
  Decimal value;
  bool overflowed = false;
};

}  // namespace pelg
