#include "engine/conformance_operators.h"

#include <string>
#include <vector>

#include "values/normalize.h"
#include "values/number_text.h"
#include "platform/utf8.h"

namespace pelg {
namespace {

// The single argument, or the error "<operator> takes one argument".
Result<Value> oneArgument(const char* name, const List& args) {
  if (args.size() != 1) return Error(std::string(name) + " takes one argument");
  return args[0];
}

// The code points in reverse order, each invalid byte as U+FFFD.
Result<Value> testReverse(const List& args) {
  Result<Value> arg = oneArgument("x-test-reverse", args);
  if (!arg || !arg->isString()) return Error("x-test-reverse expects a string");
  std::u32string points = utf8::codePoints(arg->asString());
  std::string out;
  out.reserve(arg->asString().size());
  for (auto it = points.rbegin(); it != points.rend(); ++it) utf8::append(out, *it);
  return Value::string(std::move(out));
}

// The sum as a double, like a host that computes in floating point.
Result<Value> testSum(const List& args) {
  double sum = 0;
  for (const Value& arg : args) {
    if (!arg.isNumberText()) return Error("x-test-sum expects numbers");
    DoubleReading reading = readDoubleText(arg.asNumberText());
    if (reading.Is != DoubleReading::Number) return Error("x-test-sum expects numbers");
    sum += reading.Value;
  }
  return normalize(sum);
}

// The Luhn mod-10 check of a text of at least two ASCII digits.
Result<Value> luhn(const List& args) {
  Result<Value> arg = oneArgument("x-luhn", args);
  if (!arg) return arg.error();
  if (!arg->isString()) return Value::boolean(false);
  const std::string& digits = arg->asString();
  if (digits.size() < 2) return Value::boolean(false);
  int sum = 0;
  size_t position = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it, ++position) {
    if (*it < '0' || *it > '9') return Value::boolean(false);
    int d = *it - '0';
    if (position % 2 == 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum = (sum + d) % 10;
  }
  return Value::boolean(sum % 10 == 0);
}

}  // namespace

Operators conformanceOperators() {
  Operators table;
  table.emplace("x-test-reverse", testReverse);
  table.emplace("x-test-sum", testSum);
  table.emplace("x-luhn", luhn);
  return table;
}

}  // namespace pelg
