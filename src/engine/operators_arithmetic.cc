// add, sub, mul, div, mod, abs, min, max, round: exact decimal arithmetic,
// 34 significant digits, half even. No operator computes with doubles.

#include <string>

#include "engine/arguments.h"
#include "engine/operator_families.h"

namespace pelg {
namespace {

using Args = std::span<const Value* const>;

constexpr int kMaxRoundPlaces = 15;

Value checked(Decimal::Checked result, const char* name) {
  if (result.Overflowed) fail(std::string(name) + " overflowed");
  return Value(std::move(result.Value));
}

Value addOp(Args args) {
  Decimal a = expectNumber(*args[0]);
  Decimal b = expectNumber(*args[1]);
  return checked(a.add(b), "add");
}

Value subOp(Args args) {
  Decimal a = expectNumber(*args[0]);
  Decimal b = expectNumber(*args[1]);
  return checked(a.sub(b), "sub");
}

Value mulOp(Args args) {
  Decimal a = expectNumber(*args[0]);
  Decimal b = expectNumber(*args[1]);
  return checked(a.mul(b), "mul");
}

Value divOp(Args args) {
  Decimal a = expectNumber(*args[0]);
  Decimal b = expectNumber(*args[1]);
  if (b.isZero()) fail("division by zero");
  return checked(a.div(b), "div");
}

Value modOp(Args args) {
  Decimal a = expectNumber(*args[0]);
  Decimal b = expectNumber(*args[1]);
  if (b.isZero()) fail("division by zero");
  return checked(a.rem(b), "mod");
}

Value absOp(Args args) {
  Decimal a = expectNumber(*args[0]);
  return Value(a.negative() ? a.negate() : std::move(a));
}

// Every argument goes through expectNumber in order; since comparing cannot fail,
// converting and comparing in one walk is the same. Among equal values the
// first one is kept.
template <bool kSmallest>
Value extremeOp(Args args) {
  Decimal kept = expectNumber(*args[0]);
  for (size_t i = 1; i < args.size(); ++i) {
    Decimal candidate = expectNumber(*args[i]);
    int c = candidate.cmp(kept);
    if (kSmallest ? c < 0 : c > 0) kept = std::move(candidate);
  }
  return Value(std::move(kept));
}

Value roundOp(Args args) {
  int64_t places = args.size() > 1 ? index(*args[1], "round places") : 0;
  if (places > kMaxRoundPlaces) fail("round supports at most 15 decimal places");
  Decimal value = expectNumber(*args[0]);
  return checked(value.quantize(static_cast<int>(places)), "round");
}

const BuiltinOperator kArithmetic[] = {
    {.Name = "add", .Reading = addOp},
    {.Name = "sub", .Reading = subOp},
    {.Name = "mul", .Reading = mulOp},
    {.Name = "div", .Reading = divOp},
    {.Name = "mod", .Reading = modOp},
    {.Name = "abs", .Reading = absOp},
    {.Name = "min", .Reading = extremeOp<true>},
    {.Name = "max", .Reading = extremeOp<false>},
    {.Name = "round", .Reading = roundOp},
};

}  // namespace

std::span<const BuiltinOperator> arithmeticOperators() { return kArithmetic; }

}  // namespace pelg
