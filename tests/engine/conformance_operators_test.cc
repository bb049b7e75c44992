// The conformance operators, called directly and through the interpreter.

#include "engine/conformance_operators.h"

#include <gtest/gtest.h>

#include <string>

#include "eval_support.h"
#include "values/json.h"

namespace pelg {
namespace {

using testing::json;
using testing::run;

// The operator's outcome on a JSON list of host arguments.
std::string direct(const Operators& ops, const char* name, std::string_view args) {
  // Calls the named operator with the entries of a JSON list as its arguments, and renders a value
  // as JSON or a failure as error: followed by its message.
  Result<Value> r = ops.at(name)(*json(args).asList());
  return r ? writeJSON(*r) : "error: " + r.error().message();
}

TEST(ConformanceOperators, AreExactlyThree) {
  Operators ops = conformanceOperators();
  EXPECT_EQ(ops.size(), 3u);
  for (const char* name : {"x-test-reverse", "x-test-sum", "x-luhn"}) EXPECT_TRUE(ops.count(name)) << name;
}

// Reversal is by code point, so multi-byte characters keep their bytes in order. Any argument list
// other than one string fails, and an invalid byte is replaced by a three-byte replacement
// sequence before the order is reversed.
TEST(ConformanceOperators, ReverseCodePoints) {
  Operators ops = conformanceOperators();
  EXPECT_EQ(direct(ops, "x-test-reverse", R"(["abc"])"), R"("cba")");
  EXPECT_EQ(direct(ops, "x-test-reverse", R"(["héllo€"])"), R"("€olléh")");
  EXPECT_EQ(direct(ops, "x-test-reverse", R"([""])"), R"("")");
  EXPECT_EQ(direct(ops, "x-test-reverse", "[]"), "error: x-test-reverse expects a string");
  EXPECT_EQ(direct(ops, "x-test-reverse", R"(["a","b"])"), "error: x-test-reverse expects a string");
  EXPECT_EQ(direct(ops, "x-test-reverse", "[1]"), "error: x-test-reverse expects a string");
  List invalid{Value::string(std::string("a\xff", 2))};
  Result<Value> r = ops.at("x-test-reverse")(invalid);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->asString(), "\xef\xbf\xbd" "a");
}

// Sums as doubles: 0.1 + 0.2 prints as 0.30000000000000004, and two of the largest doubles
// overflow to a value the JSON check rejects.
TEST(ConformanceOperators, SumAsDoubles) {
  Operators ops = conformanceOperators();
  EXPECT_EQ(direct(ops, "x-test-sum", "[1,2,3.5]"), "6.5");
  EXPECT_EQ(direct(ops, "x-test-sum", "[]"), "0");
  EXPECT_EQ(direct(ops, "x-test-sum", "[0.1,0.2]"), "0.30000000000000004");
  EXPECT_EQ(direct(ops, "x-test-sum", R"([1,"2"])"), "error: x-test-sum expects numbers");
  EXPECT_EQ(direct(ops, "x-test-sum", "[1,null]"), "error: x-test-sum expects numbers");
  EXPECT_EQ(direct(ops, "x-test-sum", "[1.7976931348623157e308,1.7976931348623157e308]"),
            "error: pellagon: NaN and infinity are not JSON numbers");
}

// A number argument, a string with a blank, and "0" give false while "00" gives true; any count of
// arguments but one fails.
TEST(ConformanceOperators, CheckLuhnDigits) {
  Operators ops = conformanceOperators();
  EXPECT_EQ(direct(ops, "x-luhn", R"(["79927398713"])"), "true");
  EXPECT_EQ(direct(ops, "x-luhn", R"(["79927398710"])"), "false");
  EXPECT_EQ(direct(ops, "x-luhn", "[79927398713]"), "false");
  EXPECT_EQ(direct(ops, "x-luhn", R"(["0"])"), "false");
  EXPECT_EQ(direct(ops, "x-luhn", R"(["00"])"), "true");
  EXPECT_EQ(direct(ops, "x-luhn", R"(["4111 1111"])"), "false");
  EXPECT_EQ(direct(ops, "x-luhn", R"(["4111111111111111"])"), "true");
  EXPECT_EQ(direct(ops, "x-luhn", "[]"), "error: x-luhn takes one argument");
  EXPECT_EQ(direct(ops, "x-luhn", R"(["00","00"])"), "error: x-luhn takes one argument");
}

// Through the interpreter, arguments are evaluated before the operator sees them, and an operator
// failure is wrapped with custom operator and its name. Without the operator map, the name is
// reported as not registered.
TEST(ConformanceOperators, ReachTheInterpreterAsCustomOperators) {
  Operators ops = conformanceOperators();
  auto call = [&](std::string_view expr) { return run(expr, "{}", "null", &ops); };
  EXPECT_EQ(call(R"({"op":"x-test-sum","args":[{"op":"add","args":[0.1,0.2]},1]})"), "1.3");
  EXPECT_EQ(call(R"({"op":"x-test-reverse","args":["abc"]})"), R"("cba")");
  EXPECT_EQ(call(R"({"op":"x-luhn","args":[]})"), "error: custom operator x-luhn failed: x-luhn takes one argument");
  EXPECT_EQ(call(R"({"op":"x-test-sum","args":["a"]})"),
            "error: custom operator x-test-sum failed: x-test-sum expects numbers");
  EXPECT_EQ(run(R"({"op":"x-luhn","args":["00"]})"), "error: custom operator x-luhn is not registered");
}

}  // namespace
}  // namespace pelg
