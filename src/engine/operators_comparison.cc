// eq, ne, lt, lte, gt, gte, between, in, exists, empty, typeOf. Ordering is
// by decimal value and only between numbers; equality never coerces.

#include "engine/arguments.h"
#include "engine/operator_families.h"
#include "model/value_ops.h"

namespace pelg {
namespace {

// Both arguments through num, first then second, then compared by value.
int compareNumbers(std::span<Value> args) {
  Decimal a = num(args[0]);
  Decimal b = num(args[1]);
  return a.cmp(b);
}

Value eqOp(std::span<Value> args) { return Value::boolean(equal(args[0], args[1])); }
Value neOp(std::span<Value> args) { return Value::boolean(!equal(args[0], args[1])); }
Value ltOp(std::span<Value> args) { return Value::boolean(compareNumbers(args) < 0); }
Value lteOp(std::span<Value> args) { return Value::boolean(compareNumbers(args) <= 0); }
Value gtOp(std::span<Value> args) { return Value::boolean(compareNumbers(args) > 0); }
Value gteOp(std::span<Value> args) { return Value::boolean(compareNumbers(args) >= 0); }

Value betweenOp(std::span<Value> args) {
  Decimal value = num(args[0]);
  Decimal low = num(args[1]);
  Decimal high = num(args[2]);
  return Value::boolean(low.cmp(value) <= 0 && value.cmp(high) <= 0);
}

Value inOp(std::span<Value> args) {
  if (!args[1].isList()) fail("in expects a list as its second argument");
  for (const Value& item : *args[1].asList()) {
    if (equal(args[0], item)) return Value::boolean(true);
  }
  return Value::boolean(false);
}

Value existsOp(std::span<Value> args) { return Value::boolean(!args[0].isNull()); }

Value emptyOp(std::span<Value> args) {
  const Value& v = args[0];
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

Value typeOfOp(std::span<Value> args) {
  // The six names are shared strings, made once.
  static const Value names[] = {Value::string("null"),   Value::string("boolean"), Value::string("number"),
                                Value::string("string"), Value::string("list"),    Value::string("object")};
  std::string_view name = typeOf(args[0]);
  for (const Value& candidate : names) {
    if (candidate.asString() == name) return candidate;
  }
  return Value::string(std::string(name));
}

const BuiltinOperator kComparison[] = {
    {"eq", nullptr, eqOp, nullptr},         {"ne", nullptr, neOp, nullptr},
    {"lt", nullptr, ltOp, nullptr},         {"lte", nullptr, lteOp, nullptr},
    {"gt", nullptr, gtOp, nullptr},         {"gte", nullptr, gteOp, nullptr},
    {"between", nullptr, betweenOp, nullptr}, {"in", nullptr, inOp, nullptr},
    {"exists", nullptr, existsOp, nullptr}, {"empty", nullptr, emptyOp, nullptr},
    {"typeOf", nullptr, typeOfOp, nullptr},
};

}  // namespace

std::span<const BuiltinOperator> comparisonOperators() { return kComparison; }

}  // namespace pelg
