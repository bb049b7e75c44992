#pragma once
// The arithmetic steps: add, sub or mul of two arguments read where they lie,
// computed on decimals without a value in between, and sum over a list with
// such a step per element. Each gives exactly the answer, error and steps
// spent of the operators it stands for.

#include <string>

#include "engine/arguments.h"
#include "engine/expression.h"
#include "values/decimal.h"
#include "values/eval_error.h"
#include "values/value.h"

namespace pelg {

[[noreturn]] void arithmeticOverflowed(ExprNode::ArithmeticKind kind);

/// The operator's result on expectNumber(a) and expectNumber(b) (a converted first); fails as
/// the operator does, "<name> overflowed" included. Two short number texts
/// (the numbers of nearly every request) are multiplied without a decimal in
/// between.
[[gnu::always_inline]] inline Decimal arithmeticOf(ExprNode::ArithmeticKind kind, const Value& a,
                                                   const Value& b) {
  if (kind == ExprNode::ArithmeticKind::Mul) {
    const ShortNumber* x = a.spelledShortNumber();
    const ShortNumber* y = b.spelledShortNumber();
    uint64_t product;
    if (x != nullptr && y != nullptr && !__builtin_mul_overflow(x->Coefficient, y->Coefficient, &product)) {
      return Decimal(x->Negative != y->Negative, product, -static_cast<int64_t>(x->Fraction + y->Fraction));
    }
  }
  Decimal x = expectNumber(a);
  Decimal y = expectNumber(b);
  Decimal::Checked r = kind == ExprNode::ArithmeticKind::Mul   ? x.mul(y)
                       : kind == ExprNode::ArithmeticKind::Add ? x.add(y)
                                                           : x.sub(y);
  if (r.Overflowed) arithmeticOverflowed(kind);
  return std::move(r.Value);
}

/// The running total of sum: an overflow is kept (and the walk goes on, as
/// every element is evaluated before anything is raised), then raised by result.
class SumTotal {
 public:
  void add(const Decimal& value) {
    if (overflowed_) return;
    // The usual case, two word-sized values of one sign at one exponent (the
    // prices of one currency): the coefficients add as addition would add them.
    if (total_.smallCoefficient() && value.smallCoefficient() && total_.exponent() == value.exponent() &&
        total_.negative() == value.negative() && total_.smallValue() != 0 && value.smallValue() != 0 &&
        value.exponent() >= -kSafeExponent && value.exponent() <= kSafeExponent) {
      uint64_t sum;
      if (!__builtin_add_overflow(total_.smallValue(), value.smallValue(), &sum)) {
        total_ = Decimal(value.negative(), sum, value.exponent());
        return;
      }
    }
    Decimal::Checked next = total_.add(value);
    if (next.Overflowed) {
      overflowed_ = true;
      return;
    }
    total_ = std::move(next.Value);
  }
  /// Whether an addition overflowed (result then raises).
  bool overflowed() const { return overflowed_; }
  Value result() const {
    if (overflowed_) fail("sum overflowed");
    return Value(total_);
  }

 private:
  // Exponents this far from zero are far inside the range decimal addition
  // keeps its result word-sized in.
  static constexpr int64_t kSafeExponent = 100000;
  Decimal total_;
  bool overflowed_ = false;
};

}  // namespace pelg
