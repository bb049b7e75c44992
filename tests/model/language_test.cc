// The fixed vocabulary of the expression language: operator facts, variable
// roots, severities, the version and placeholder patterns, the bound of
// plain and the nesting limit.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <thread>
#include <vector>

#include "model/expression_depth.h"
#include "model/language_patterns.h"
#include "values/largest_double.h"
#include "model/operator_table.h"
#include "model/severity.h"
#include "model/variable_roots.h"
#include "platform/text.h"

namespace pelg {
namespace {

Value str(std::string s) { return Value::string(std::move(s)); }

// A call {"op": "not", "args": [inner]} nested levels deep, the innermost
// call's args being innermostArgs.
Value chain(int levels, List innermostArgs) {
  ObjectPtr o = Object::make();
  o->Set("op", str("not"));
  o->Set("args", Value::list(std::move(innermostArgs)));
  Value v(o);
  for (int i = 1; i < levels; ++i) {
    ObjectPtr outer = Object::make();
    outer->Set("op", str("not"));
    outer->Set("args", Value::list({v}));
    v = Value(outer);
  }
  return v;
}

TEST(Arity, Table) {
  struct Case { const char* Op; int Min; int Max; };
  const Case cases[] = {
      {"not", 1, 1},        {"isDateTime", 1, 1}, {"typeOf", 1, 1}, {"eq", 2, 2},  {"yearsBetween", 2, 2},
      {"filter", 2, 2},     {"if", 3, 3},         {"between", 3, 3}, {"round", 1, 2}, {"substring", 2, 3},
      {"min", 1, -1},       {"max", 1, -1},
  };
  for (const Case& c : cases) {
    const Arity* a = arityOf(c.Op);
    ASSERT_NE(a, nullptr) << c.Op;
    EXPECT_EQ(a->Min, c.Min) << c.Op;
    EXPECT_EQ(a->Max, c.Max) << c.Op;
  }
  for (const char* op : {"and", "or", "coalesce", "concat", "list", "x-luhn", "var", "", "Not"}) {
    EXPECT_EQ(arityOf(op), nullptr) << op;
  }
}

// What the interpreter does with an entry: a count outside [min, max] violates it.
bool violates(std::string_view op, int count) {
  const Arity* a = arityOf(op);
  if (a == nullptr) return false;
  return count < a->Min || (a->Max >= 0 && count > a->Max);
}

TEST(Arity, Violations) {
  EXPECT_TRUE(violates("round", 3));
  EXPECT_TRUE(violates("min", 0));
  EXPECT_TRUE(violates("substring", 1));
  EXPECT_FALSE(violates("min", 40));
  EXPECT_FALSE(violates("round", 1));
  for (int n : {0, 1, 5, 100}) EXPECT_FALSE(violates("and", n));
}

TEST(LanguageTables, RootsCollectionsSeveritiesMinors) {
  for (const char* r : {"data", "original", "actor", "ctx", "params", "item", "value", "field", "arg"}) {
    EXPECT_TRUE(isVariableRoot(r)) << r;
  }
  for (const char* r : {"", "Data", "env", "items"}) EXPECT_FALSE(isVariableRoot(r)) << r;
  for (const char* op : {"all", "some", "none", "sum", "map", "filter"}) EXPECT_TRUE(isCollectionOperator(op));
  for (const char* op : {"min", "len", "in"}) EXPECT_FALSE(isCollectionOperator(op));
  EXPECT_EQ(severityRank("info"), 0);
  EXPECT_EQ(severityRank("warning"), 1);
  EXPECT_EQ(severityRank("error"), 2);
  EXPECT_EQ(severityRank("Error"), -1);
  EXPECT_EQ(severityRank(""), -1);
  EXPECT_EQ(operatorMinor("isDate"), 1);
  EXPECT_EQ(operatorMinor("isDateTime"), 1);
  EXPECT_EQ(operatorMinor("eq"), 0);
}

TEST(LanguageTables, Patterns) {
  std::string name;
  EXPECT_TRUE(RE2::PartialMatch("Hello {user_1}!", placeholderPattern(), &name));
  EXPECT_EQ(name, "user_1");
  EXPECT_FALSE(RE2::PartialMatch("{a-b} { x } {}", placeholderPattern()));
  EXPECT_FALSE(RE2::PartialMatch("{é}", placeholderPattern()));

  for (const char* v : {"1.1.0", "0.0.0", "01.002.3", "10.20.30"}) EXPECT_TRUE(RE2::PartialMatch(v, versionPattern())) << v;
  for (const char* v : {"1.1", "1.1.0-rc.1", "v1.1.0", "1.1.0\n", " 1.1.0", "1..0", "1.1.0.0", "١.1.0"}) {
    EXPECT_FALSE(RE2::PartialMatch(v, versionPattern())) << v;
  }
}

TEST(LanguageTables, LargestDouble) {
  EXPECT_EQ(largestDouble().String(), "17976931348623157" + std::string(292, '0'));
  EXPECT_EQ(largestDouble().adjusted(), 308);
}

TEST(LanguageTables, ReadFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &ok] {
      bool good = true;
      for (int i = 0; i < 1000; ++i) {
        good = good && arityOf("round") != nullptr && RE2::FullMatch("1.2.3", versionPattern()) &&
               largestDouble().cmp(Decimal::fromInt(1)) > 0;
      }
      ok[static_cast<size_t>(t)] = good ? 1 : 0;
    });
  }
  for (auto& th : threads) th.join();
  for (int v : ok) EXPECT_EQ(v, 1);
}

TEST(ExpressionDepth, Limits) {
  // 128 levels of calls whose innermost args are plain values: level 129.
  EXPECT_TRUE(expressionTooDeep(chain(128, {Value::numberText("1")}), 128));
  EXPECT_FALSE(expressionTooDeep(chain(127, {Value::numberText("1")}), 128));
  EXPECT_FALSE(expressionTooDeep(chain(128, {}), 128));
  EXPECT_TRUE(expressionTooDeep(chain(129, {}), 128));
  EXPECT_TRUE(expressionTooDeep(Value(), 0));
  EXPECT_TRUE(expressionTooDeep(str("x"), -1));
  EXPECT_FALSE(expressionTooDeep(str("x"), 1));
}

TEST(ExpressionDepth, OnlyArgsOfCallsCount) {
  // A list or an Object without op/fn is a plain value, whatever it holds.
  Value deep = chain(300, {});
  EXPECT_FALSE(expressionTooDeep(Value::list({deep}), 1));
  ObjectPtr plain = Object::make();
  plain->Set("args", Value::list({deep}));
  EXPECT_FALSE(expressionTooDeep(Value(plain), 1));
  // Other members of a call are not followed.
  ObjectPtr call = Object::make();
  call->Set("fn", str("f"));
  call->Set("then", deep);
  EXPECT_FALSE(expressionTooDeep(Value(call), 2));
  // args that are not a list are not followed either.
  ObjectPtr odd = Object::make();
  odd->Set("op", str("not"));
  odd->Set("args", deep);
  EXPECT_FALSE(expressionTooDeep(Value(odd), 1));
  // fn calls count like op calls; a wide call is checked in every argument.
  ObjectPtr wide = Object::make();
  wide->Set("fn", str("f"));
  wide->Set("args", Value::list({Value::numberText("1"), str("a"), chain(3, {})}));
  EXPECT_FALSE(expressionTooDeep(Value(wide), 4));
  EXPECT_TRUE(expressionTooDeep(Value(wide), 3));
}

TEST(ExpressionDepth, AnAnswerFoundEarlyLeavesNothingForTheNextCall) {
  // The last argument is found too deep while the first still waits; the next
  // expression is answered on its own.
  ObjectPtr call = Object::make();
  call->Set("op", str("and"));
  call->Set("args", Value::list({Value::numberText("1"), Value::numberText("2")}));
  EXPECT_TRUE(expressionTooDeep(Value(call), 1));
  EXPECT_FALSE(expressionTooDeep(str("x"), 1));
}

TEST(ExpressionDepth, VeryDeepInputDoesNotExhaustTheStack) {
  Value deep = chain(200000, {});
  EXPECT_TRUE(expressionTooDeep(deep, 128));
  EXPECT_FALSE(expressionTooDeep(deep, 1000000));
}

TEST(Digits, IsDigits) {
  struct Case { const char* Text; bool Want; };
  const Case cases[] = {{"", false}, {"1a", false}, {"007", true}, {"0", true},  {"-1", false},
                        {" 1", false}, {"1.0", false}, {"١", false}, {"12345678901234567890123", true}};
  for (const Case& c : cases) EXPECT_EQ(isDigits(c.Text), c.Want) << c.Text;
}

}  // namespace
}  // namespace pelg
