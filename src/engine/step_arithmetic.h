#pragma once
// The arithmetic steps: add, sub or mul of two arguments read where they lie,
// computed on decimals without a value in between, and sum over a list with
// such a step per element. Each gives exactly the answer, error and steps
// spent of the operators it stands for.

#include <string>

#include "engine/arguments.h"
#include "engine/expression.h"
#include "model/decimal.h"
#include "model/eval_error.h"
#include "model/value.h"

namespace pelg {

/// The operator's result on num(a) and num(b) (a converted first); fails as
/// the operator does, "<name> overflowed" included.
inline Decimal arithmeticOf(ExprNode::Arithmetic kind, const Value& a, const Value& b) {
  Decimal x = num(a);
  Decimal y = num(b);
  Decimal::Checked r;
  const char* name = "add";
  switch (kind) {
    case ExprNode::Arithmetic::Add:
      r = x.add(y);
      break;
    case ExprNode::Arithmetic::Sub:
      r = x.sub(y);
      name = "sub";
      break;
    case ExprNode::Arithmetic::Mul:
      r = x.mul(y);
      name = "mul";
      break;
  }
  if (r.overflowed) fail(std::string(name) + " overflowed");
  return std::move(r.value);
}

/// The running total of sum: an overflow is kept (and the walk goes on, as
/// every element is evaluated before anything is raised), then raised by result.
class SumTotal {
 public:
  void add(const Decimal& value) {
    if (overflowed_) return;
    Decimal::Checked next = total_.add(value);
    if (next.overflowed) {
      overflowed_ = true;
      return;
    }
    total_ = std::move(next.value);
  }
  Value result() const {
    if (overflowed_) fail("sum overflowed");
    return Value(total_);
  }

 private:
  Decimal total_;
  bool overflowed_ = false;
};

}  // namespace pelg
