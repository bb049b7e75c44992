// eq, ne, lt, lte, gt, gte, between, in, exists, empty, typeOf. Ordering is
// by decimal value and only between numbers; equality never coerces.

#include "engine/arguments.h"
#include "engine/operator_families.h"
#include "values/value_ops.h"

namespace pelg {
namespace {

using Args = std::span<const Value* const>;

// Both arguments through expectNumber, first then second, then compared by value.
int compareNumbers(Args args) { return compareNum(*args[0], *args[1]); }

// Any two values may be compared, so these never fail; values of different kinds are simply
// unequal.
Value eqOp(Args args) { return Value::boolean(equal(*args[0], *args[1])); }
Value neOp(Args args) { return Value::boolean(!equal(*args[0], *args[1])); }
// The four orderings fail on any non-number argument rather than returning false.
Value ltOp(Args args) { return Value::boolean(compareNumbers(args) < 0); }
Value lteOp(Args args) { return Value::boolean(compareNumbers(args) <= 0); }
Value gtOp(Args args) { return Value::boolean(compareNumbers(args) > 0); }
Value gteOp(Args args) { return Value::boolean(compareNumbers(args) >= 0); }

// Both bounds are inclusive: between(5, 1, 5) is true, and when low exceeds high the result is
// always false. The conversions run in the order value, low, high, so a wrongly typed value is
// reported before a wrongly typed bound.
Value betweenOp(Args args) {
  Decimal value = expectNumber(*args[0]);
  Decimal low = expectNumber(*args[1]);
  Decimal high = expectNumber(*args[2]);
  return Value::boolean(low.cmp(value) <= 0 && value.cmp(high) <= 0);
}

Value inOp(Args args) {
  // The second argument must be a list, even when it is null, and an empty list gives false.
  if (!args[1]->isList()) fail("in expects a list as its second argument");
  for (const Value& item : *args[1]->asList()) {
    if (equal(*args[0], item)) return Value::boolean(true);
  }
  return Value::boolean(false);
}

// Only null counts as absent, so false, 0 and "" all exist.
Value existsOp(Args args) { return Value::boolean(!args[0]->isNull()); }

// Only null and zero-length strings, lists and objects are empty; numbers and booleans never are,
// so empty(0) is false.
Value emptyOp(Args args) {
  const Value& v = *args[0];
  switch (v.kind()) {
    case Kind::Null:
      return Value::boolean(true);
    case Kind::String:
      return Value::boolean(v.asString().empty());
    case Kind::List:
      return Value::boolean(v.asList()->empty());
    case Kind::Object:
      return Value::boolean(v.asObject().Len() == 0);
    default:
      return Value::boolean(false);
  }
}

Value typeOfOp(Args args) {
  // The six names are shared strings, made once.
  static const Value names[] = {Value::string("null"),   Value::string("boolean"), Value::string("number"),
                                Value::string("string"), Value::string("list"),    Value::string("object")};
  std::string_view name = typeOf(*args[0]);
  for (const Value& candidate : names) {
    // A matching name returns the shared value, and any other name from typeOf gets a fresh
    // string.
    if (candidate.asString() == name) return candidate;
  }
  return Value::string(std::string(name));
}

// Every comparison operator only reads its arguments, so literal and variable arguments reach it
// uncopied.
const BuiltinOperator kComparison[] = {
    {.Name = "eq", .Reading = eqOp},
    {.Name = "ne", .Reading = neOp},
    {.Name = "lt", .Reading = ltOp},
    {.Name = "lte", .Reading = lteOp},
    {.Name = "gt", .Reading = gtOp},
    {.Name = "gte", .Reading = gteOp},
    {.Name = "between", .Reading = betweenOp},
    {.Name = "in", .Reading = inOp},
    {.Name = "exists", .Reading = existsOp},
    {.Name = "empty", .Reading = emptyOp},
    {.Name = "typeOf", .Reading = typeOfOp},
};

}  // namespace

std::span<const BuiltinOperator> comparisonOperators() { return kComparison; }

}  // namespace pelg
