#pragma once
// decimal: an arbitrary-precision decimal floating-point number, rounded half
// even to 34 significant digits after every operation. The coefficient lives in
// a machine word while it fits and in a shared, immutable block beyond that
// (two words up to 38 digits, GMP past them).

#include <gmp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The arbitrary-precision integer of GMP's C++ interface, declared only: the
// files that compute with it include <gmpxx.h>, whose templates are far too
// heavy for every user of the value model.
template <class T, class U>
class __gmp_expr;
typedef __gmp_expr<mpz_t, mpz_t> mpz_class;

namespace pelg {

/// 10^0 to 10^19: every power of ten that fits in a machine word.
inline constexpr std::array<uint64_t, 20> kWordPowersOfTen = [] {
  std::array<uint64_t, 20> t{};
  uint64_t p = 1;
  for (uint64_t& v : t) {
    v = p;
    p *= 10;
  }
  return t;
}();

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
      : exp_(clampedExponent(exponent)), small_(coefficient), neg_(negative) {}

  // A word-sized value copies as three words; only a coefficient on the heap
  // has a reference count to keep.
  Decimal(const Decimal& other) : exp_(other.exp_), small_(other.small_), neg_(other.neg_), heap_(other.heap_) {
    if (heap_) retain(big_);
  }
  Decimal(Decimal&& other) noexcept
      : exp_(other.exp_), small_(other.small_), neg_(other.neg_), heap_(other.heap_) {
    other.small_ = 0;
    other.heap_ = false;
  }
  Decimal& operator=(const Decimal& other) {
    if (other.heap_) retain(other.big_);
    if (heap_) release(big_);
    exp_ = other.exp_;
    small_ = other.small_;
    neg_ = other.neg_;
    heap_ = other.heap_;
    return *this;
  }
  Decimal& operator=(Decimal&& other) noexcept {
    if (this != &other) {
      if (heap_) release(big_);
      exp_ = other.exp_;
      small_ = other.small_;
      neg_ = other.neg_;
      heap_ = other.heap_;
      other.small_ = 0;
      other.heap_ = false;
    }
    return *this;
  }
  ~Decimal() {
    if (heap_) release(big_);
  }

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
  bool smallCoefficient() const { return !heap_; }
  uint64_t smallValue() const { return heap_ ? 0 : small_; }

  int digits() const;
  int64_t adjusted() const { return exp_ + digits() - 1; }
  bool isZero() const { return !heap_ && small_ == 0; }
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
  /// Exponents this far inside both limits leave a result of at most 20 digits
  /// as it is: nothing to round at the bottom, no overflow at the top.
  static constexpr int64_t kPlainExponent = kMaxAdjusted - 1000;
  static bool plainExponent(int64_t e) { return e >= -kPlainExponent && e <= kPlainExponent; }

  static void retain(const Big* big) noexcept;
  static void release(const Big* big) noexcept;

  /// a + b (or a - b when bNegative is b's sign flipped) when both coefficients
  /// and the exact result fit in a machine word at a plain exponent: no digit
  /// to count and nothing to round. False leaves the case to add's general path.
  static bool addWords(const Decimal& a, const Decimal& b, bool bNegative, Decimal& out);
  Checked addGeneral(const Decimal& b, bool bNegative) const;
  Checked mulGeneral(const Decimal& b) const;

  int64_t exp_ = 0;
  union {
    uint64_t small_ = 0;  // the coefficient while heap_ is false
    const Big* big_;      // the coefficient when it needs more than a word; never zero
  };
  bool neg_ = false;
  bool heap_ = false;
};

/// The outcome of an operation that can overflow: the value, and whether it
/// overflowed (callers report "<op> overflowed" and ignore the value then).
struct Decimal::Checked {
  Decimal Value;
  bool Overflowed = false;
};

inline bool Decimal::addWords(const Decimal& a, const Decimal& b, bool bNegative, Decimal& out) {
  if (a.heap_ || b.heap_) return false;
  // A zero operand leaves the other one as it is (its exponent included).
  if (a.small_ == 0) {
    if (!plainExponent(b.exp_)) return false;
    out = Decimal(bNegative, b.small_, b.exp_);
    return true;
  }
  if (b.small_ == 0) {
    if (!plainExponent(a.exp_)) return false;
    out = a;
    return true;
  }
  // x has the larger exponent (the first one when they are equal). When x's
  // coefficient, brought to y's exponent, still fits in a word, every digit of
  // y lies within the 34 that survive, and the sum is exact.
  uint64_t xc = a.small_, yc = b.small_;
  bool xn = a.neg_, yn = bNegative;
  int64_t xe = a.exp_, ye = b.exp_;
  if (ye > xe) {
    std::swap(xc, yc);
    std::swap(xn, yn);
    std::swap(xe, ye);
  }
  if (!plainExponent(ye)) return false;
  uint64_t shift = static_cast<uint64_t>(xe - ye);
  uint64_t xs;
  if (shift >= kWordPowersOfTen.size() || __builtin_mul_overflow(xc, kWordPowersOfTen[shift], &xs)) return false;
  if (xn == yn) {
    uint64_t sum;
    if (__builtin_add_overflow(xs, yc, &sum)) return false;
    out = Decimal(xn, sum, ye);
  } else if (xs >= yc) {
    out = Decimal(xs != yc && xn, xs - yc, ye);  // an exact zero is not negative
  } else {
    out = Decimal(yn, yc - xs, ye);
  }
  return true;
}

inline Decimal::Checked Decimal::add(const Decimal& b) const {
  Checked r;
  if (addWords(*this, b, b.neg_, r.Value)) return r;
  return addGeneral(b, b.neg_);
}

inline Decimal::Checked Decimal::sub(const Decimal& b) const {
  Checked r;
  if (addWords(*this, b, !b.neg_, r.Value)) return r;
  return addGeneral(b, !b.neg_);
}

inline Decimal::Checked Decimal::mul(const Decimal& b) const {
  if (!heap_ && !b.heap_) {
    // Both exponents lie within +-2^61, so their sum fits.
    int64_t e = exp_ + b.exp_;
    uint64_t product;
    if (plainExponent(e) && !__builtin_mul_overflow(small_, b.small_, &product)) {
      return {Decimal(neg_ != b.neg_, product, e), false};
    }
  }
  return mulGeneral(b);
}

}  // namespace pelg
