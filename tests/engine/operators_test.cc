// The built-in operators, family by family: expression JSON in, the plain
// result as JSON (or the evaluation error) out.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/arguments.h"
#include "engine/expression.h"
#include "engine/operators.h"
#include "engine/step_compare.h"
#include "eval_support.h"
#include "values/decimal.h"
#include "values/evaluation_budget.h"
#include "values/show.h"

namespace pelg {
namespace {

using testing::Case;
using testing::json;
using testing::run;

// Runs each case with its optional data through run and compares the printed result. The
// expression is streamed on failure, so the failing case is named.
void checkOperators(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(run(c.Expr, c.Data), c.Expected) << c.Expr;
}

TEST(OperatorTable, HoldsTheFortySevenBuiltins) {
  // The table holds exactly 47 entries.
  EXPECT_EQ(builtinOperators().size(), 47u);
  for (const BuiltinOperator& op : builtinOperators()) {
    // Looking up each entry's own name gives back the address of that very table entry, so no two
    // entries share a name.
    EXPECT_EQ(findOperator(op.Name), &op) << op.Name;
    // Each operator has exactly one way of being evaluated: eager, lazy or reading.
    EXPECT_EQ((op.Eager != nullptr) + (op.Lazy != nullptr) + (op.Reading != nullptr), 1) << op.Name;
  }
  // Only the five operators of any count have no arity entry.
  for (const BuiltinOperator& op : builtinOperators()) {
    bool unbounded = op.Name == "and" || op.Name == "or" || op.Name == "coalesce" || op.Name == "concat" ||
                     op.Name == "list";
    // The five variadic operators have no Arity, and every other operator has one.
    EXPECT_EQ(op.Arity == nullptr, unbounded) << op.Name;
  }
  int lazy = 0;
  for (const BuiltinOperator& op : builtinOperators()) lazy += op.Lazy != nullptr;
  // Exactly ten operators take their arguments unevaluated.
  EXPECT_EQ(lazy, 10);
  // An unknown name gives nullptr.
  EXPECT_EQ(findOperator("x-luhn"), nullptr);
  // Lookup is case-sensitive: "And" does not find "and".
  EXPECT_EQ(findOperator("And"), nullptr);
}

TEST(LogicOperators, ShortCircuitAndConvertWithoutCoercion) {
  // and and or stop at the first deciding value, so a non-boolean after it goes unchecked (and
  // over false,1 gives false), but one before it is an error. An empty and is true and an empty or
  // is false. if evaluates only the chosen branch, so a division by zero in the other branch does
  // not fail. coalesce returns the first non-null value, with 0 counting as present. It gives null
  // when none is found and never evaluates the arguments after its pick.
  checkOperators({
      {R"({"op":"and","args":[false,1]})", "false"},
      {R"({"op":"and","args":[1,false]})", "error: boolean expected, got 1"},
      {R"({"op":"and","args":[]})", "true"},
      {R"({"op":"and","args":[true,true]})", "true"},
      {R"({"op":"or","args":[]})", "false"},
      {R"({"op":"or","args":[false,true,1]})", "true"},
      {R"({"op":"or","args":[false,"x"]})", R"(error: boolean expected, got "x")"},
      {R"({"op":"not","args":[true]})", "false"},
      {R"({"op":"not","args":[null]})", "error: boolean expected, got null"},
      {R"({"op":"not","args":[true,false]})", "error: not takes 1 argument(s), got 2"},
      {R"({"op":"if","args":[null,1,2]})", "error: boolean expected, got null"},
      {R"({"op":"if","args":[true,1,{"op":"div","args":[1,0]}]})", "1"},
      {R"({"op":"if","args":[false,{"op":"div","args":[1,0]},2]})", "2"},
      {R"({"op":"if","args":[true,1]})", "error: if takes 3 argument(s), got 2"},
      {R"({"op":"coalesce","args":[null,0]})", "0"},
      {R"({"op":"coalesce","args":[]})", "null"},
      {R"({"op":"coalesce","args":[{"var":"data.a"},{"var":"data.b"}]})", "null"},
      {R"({"op":"coalesce","args":[1,{"op":"div","args":[1,0]}]})", "1"},
  });
}

TEST(ComparisonOperators, OrderShortAndLongNumbersAlike) {
  // Ordering is by exact decimal value. -0.0 equals 0, 0.10 equals 0.1, and 19- and 20-digit
  // values beyond a 64-bit word are still ordered exactly, as are 1e-19 and its long decimal
  // spelling. A missing variable reads as null, which the comparison rejects.
  checkOperators({
      {R"({"op":"gt","args":[{"var":"data.total"},100]})", "true", R"({"total":150.5})"},
      {R"({"op":"lt","args":[-10.5,-10.25]})", "true"},
      {R"({"op":"lt","args":[-0.0,0]})", "false"},
      {R"({"op":"lte","args":[0.10,0.1]})", "true"},
      {R"({"op":"lt","args":[0.10,0.1]})", "false"},
      {R"({"op":"gt","args":[1234567890123456789,1234567890123456788.9]})", "true"},
      {R"({"op":"lt","args":[9999999999999999999,10000000000000000000]})", "true"},
      {R"({"op":"gte","args":[0.0000000000000000001,1e-19]})", "true"},
      {R"({"op":"gt","args":[0.0000000000000000001,0]})", "true"},
      {R"({"op":"lt","args":[{"var":"data.missing"},1]})", "error: number expected, got null"},
  });
}

// in over a list call compares the call's elements where they lie; it must
// behave exactly as building the list first would.
TEST(ComparisonOperators, InOverAListCallIsEager) {
  // in compares with eq semantics, so [1] matches [1.0] inside a nested list, and "fr" does not
  // match "FR". The operand is evaluated first, so its division by zero is reported before the
  // unknown operator in the list. Key order in the list call does not matter, but an extra key
  // makes it no expression.
  checkOperators({
      {R"({"op":"in","args":[{"var":"data.c"},{"op":"list","args":["DE","FR","NL"]}]})", "true", R"({"c":"FR"})"},
      {R"({"op":"in","args":[{"var":"data.c"},{"op":"list","args":["DE","FR","NL"]}]})", "false", R"({"c":"fr"})"},
      {R"({"op":"in","args":[2,{"op":"list","args":[1,2,3,4,5,6]}]})", "true"},
      {R"({"op":"in","args":[7,{"op":"list","args":[1,2,3,4,5,6]}]})", "false"},
      {R"({"op":"in","args":[{"op":"list","args":[1]},{"op":"list","args":[{"op":"list","args":[2]},{"op":"list","args":[1.0]}]}]})",
       "true"},
      {R"({"op":"in","args":[1,{"op":"list","args":[]}]})", "false"},
      // Every element is evaluated, also after a match.
      {R"({"op":"in","args":[1,{"op":"list","args":[1,{"op":"div","args":[1,0]}]}]})", "error: division by zero"},
      {R"({"op":"in","args":[1,{"op":"list","args":[1,2,3,4,{"op":"div","args":[1,0]}]}]})",
       "error: division by zero"},
      {R"({"op":"in","args":[{"op":"div","args":[1,0]},{"op":"list","args":[{"op":"nope","args":[]}]}]})",
       "error: division by zero"},
      {R"({"op":"in","args":[1,{"args":[1],"op":"list"}]})", "true"},
      {R"({"op":"in","args":[1,{"op":"list","args":[1],"x":1}]})",
       "error: not an expression: expected a literal, {var}, {op, args} or {fn, args}"},
  });
  // The list call sits one level below in, its elements one more.
  Scope scope;
  Value in = json(R"({"op":"in","args":[{"var":"data"},{"op":"list","args":[1]}]})");
  // Starting at 126, in sits at 126, the list call at 127 and its element 1 at 128, the deepest
  // level allowed.
  EXPECT_NO_THROW(evaluateExpressionAt(in, scope, 126));
  // Starting at 127 puts that element at 129, one past the limit.
  Result<void, EvalError> e = tryEval([&] { evaluateExpressionAt(in, scope, 127); });
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Message, "expression nested more than 128 deep");
  Value list = json(R"({"op":"in","args":[1,{"op":"list","args":[]}]})");
  // With no elements, the list call is the deepest node: at 128 when starting from 127, and at
  // 129, too deep, when starting from 128.
  EXPECT_NO_THROW(evaluateExpressionAt(list, scope, 127));
  e = tryEval([&] { evaluateExpressionAt(list, scope, 128); });
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Message, "expression nested more than 128 deep");
}

// The step budget runs out at the same point as for a list built first: the
// same list behind coalesce (one step more) needs exactly one step more.
TEST(ComparisonOperators, InOverAListCallSpendsTheStepsOfTheList) {
  Value direct = json(R"({"op":"in","args":[{"var":"data.c"},{"op":"list","args":["DE","FR","NL",1,2]}]})");
  Value built = json(
      R"({"op":"in","args":[{"var":"data.c"},{"op":"coalesce","args":[{"op":"list","args":["DE","FR","NL",1,2]}]}]})");
  Scope scope;
  // Data is {"c":"NL"}, so the match is the third element, yet every element is still charged.
  scope.Vars.set(Root::Data, json(R"({"c":"NL"})"));
  // Each trial builds a fresh EvaluationBudget of the given steps for the length of the
  // evaluation. ok() tells whether the evaluation finished without an error.
  auto fits = [&scope](const Value& expr, int64_t steps) {
    EvaluationBudget budget(steps);
    return tryEval([&] { evaluateExpressionAt(expr, scope, 1); }).ok();
  };
  int64_t least = 1;
  while (!fits(direct, least)) ++least;
  // The least budget is above 8, which is the number of nodes in in, var, list and its five
  // elements.
  EXPECT_GT(least, 8);
  // Wrapping the list in coalesce costs exactly one more step, neither less nor more.
  EXPECT_FALSE(fits(built, least));
  EXPECT_TRUE(fits(built, least + 1));
}

TEST(ComparisonOperators, CompareNumbersByValueAndNeverCoerce) {
  // eq compares numbers by value (1 equals 1.0) and never coerces, so 1 is not "1". 0.1+0.2 equals
  // 0.3 exactly. Objects compare by key whatever their order, with nested numbers by value. in
  // needs a list, and a string second argument is not searched as text. lt and its kin take only
  // numbers, so even date strings fail. between includes both ends. exists is true for false and
  // false only for a missing value. empty is true for null, "", an empty list and an empty object,
  // but false for 0, false, " " and an object holding a null member.
  checkOperators({
      {R"({"op":"eq","args":[1,1.0]})", "true"},
      {R"({"op":"eq","args":[1,"1"]})", "false"},
      {R"({"op":"eq","args":[{"op":"add","args":[0.1,0.2]},0.3]})", "true"},
      {R"({"op":"ne","args":[null,null]})", "false"},
      {R"({"op":"ne","args":[1,2]})", "true"},
      {R"({"op":"eq","args":[{"var":"data.a"},{"var":"data.b"}]})", "true", R"({"a":{"x":1,"y":[2]},"b":{"y":[2.0],"x":1}})"},
      {R"({"op":"in","args":[2,{"op":"list","args":[1,2.0]}]})", "true"},
      {R"({"op":"in","args":[3,{"op":"list","args":[1,2]}]})", "false"},
      {R"({"op":"in","args":[2,null]})", "error: in expects a list as its second argument"},
      {R"({"op":"in","args":["a","abc"]})", "error: in expects a list as its second argument"},
      {R"({"op":"lt","args":["a","b"]})", R"(error: number expected, got "a")"},
      {R"({"op":"lt","args":[1,"b"]})", R"(error: number expected, got "b")"},
      {R"({"op":"lt","args":[1,2]})", "true"},
      {R"({"op":"lte","args":[-0,0]})", "true"},
      {R"({"op":"gt","args":[1e2,99.999]})", "true"},
      {R"({"op":"gte","args":[1.0,1]})", "true"},
      {R"({"op":"gt","args":["2026-01-02","2026-01-01"]})", R"(error: number expected, got "2026-01-02")"},
      {R"({"op":"between","args":[5,5,5]})", "true"},
      {R"({"op":"between","args":[4,5,6]})", "false"},
      {R"({"op":"between","args":[7,5,6]})", "false"},
      {R"({"op":"between","args":[1,"lo","hi"]})", R"(error: number expected, got "lo")"},
      {R"({"op":"between","args":[1,2]})", "error: between takes 3 argument(s), got 2"},
      {R"({"op":"exists","args":[false]})", "true"},
      {R"({"op":"exists","args":[{"var":"data.missing"}]})", "false"},
      {R"({"op":"empty","args":[0]})", "false"},
      {R"({"op":"empty","args":[false]})", "false"},
      {R"({"op":"empty","args":[""]})", "true"},
      {R"({"op":"empty","args":[" "]})", "false"},
      {R"({"op":"empty","args":[null]})", "true"},
      {R"({"op":"empty","args":[{"op":"list","args":[]}]})", "true"},
      {R"({"op":"empty","args":[{"var":"data"}]})", "true"},
      {R"({"op":"empty","args":[{"var":"data"}]})", "false", R"({"a":null})"},
      {R"({"op":"typeOf","args":[null]})", R"("null")"},
      {R"({"op":"typeOf","args":[true]})", R"("boolean")"},
      {R"({"op":"typeOf","args":[1.5]})", R"("number")"},
      {R"({"op":"typeOf","args":[{"op":"add","args":[1,2]}]})", R"("number")"},
      {R"({"op":"typeOf","args":["1"]})", R"("string")"},
      {R"({"op":"typeOf","args":[{"op":"list","args":[]}]})", R"("list")"},
      {R"({"op":"typeOf","args":[{"var":"data"}]})", R"("object")"},
  });
}

TEST(ArithmeticOperators, AreExactDecimals) {
  // Results leave with at most 15 decimal places: 1/3 prints 0.333333333333333 and 2/3 rounds up
  // to ...667. mod takes the sign of the dividend (-7 mod 2 is -1, 7 mod -2 is 1). 1e300*1e300 is
  // computed but cannot be given out, while 1e999999*10 fails inside the operator. An underflow to
  // 1e-1999998 gives 0. round halves to even (2.5→2, 3.5→4, 2.345→2.34), works on exact decimals
  // (2.675→2.68), and gives 0 for -0.4. The places are checked before the value, so ["x",16]
  // reports the places.
  checkOperators({
      {R"({"op":"add","args":[0.1,0.2]})", "0.3"},
      {R"({"op":"sub","args":[0.3,0.1]})", "0.2"},
      {R"({"op":"mul","args":[1.1,1.1]})", "1.21"},
      {R"({"op":"div","args":[1,3]})", "0.333333333333333"},
      {R"({"op":"div","args":[2,3]})", "0.666666666666667"},
      {R"({"op":"div","args":[10,4]})", "2.5"},
      {R"({"op":"mod","args":[-7,2]})", "-1"},
      {R"({"op":"mod","args":[7,-2]})", "1"},
      {R"({"op":"mod","args":[7.5,2]})", "1.5"},
      {R"({"op":"div","args":[1,0]})", "error: division by zero"},
      {R"({"op":"div","args":[0,0.0]})", "error: division by zero"},
      {R"({"op":"mod","args":[1,0]})", "error: division by zero"},
      {R"({"op":"div","args":["x",0]})", R"(error: number expected, got "x")"},
      {R"({"op":"add","args":["1",1]})", R"(error: number expected, got "1")"},
      {R"({"op":"add","args":[1,true]})", "error: number expected, got true"},
      {R"({"op":"add","args":[{"var":"data.x"},1]})", R"(error: number expected, got "5")", R"({"x":"5"})"},
      {R"({"op":"add","args":[{"var":"data.x"},1]})", "error: number expected, got null"},
      {R"({"op":"mul","args":[1e300,1e300]})", "error: number out of range"},
      {R"({"op":"mul","args":[1e999999,10]})", "error: mul overflowed"},
      {R"({"op":"add","args":[9e999999,9e999999]})", "error: add overflowed"},
      {R"({"op":"sub","args":[-9e999999,9e999999]})", "error: sub overflowed"},
      {R"({"op":"div","args":[1e999999,0.1]})", "error: div overflowed"},
      {R"({"op":"mod","args":[1e40,3]})", "error: mod overflowed"},
      {R"({"op":"mul","args":[1e-999999,1e-999999]})", "0"},
      {R"({"op":"abs","args":[-2.5]})", "2.5"},
      {R"({"op":"abs","args":[3]})", "3"},
      {R"({"op":"abs","args":["-1"]})", R"(error: number expected, got "-1")"},
      {R"({"op":"min","args":[3,1,2]})", "1"},
      {R"({"op":"max","args":[-1,-5]})", "-1"},
      {R"({"op":"max","args":[1,"2"]})", R"(error: number expected, got "2")"},
      {R"({"op":"min","args":["a",1,"b"]})", R"(error: number expected, got "a")"},
      {R"({"op":"min","args":[]})", "error: min takes at least 1 argument(s)"},
      {R"({"op":"max","args":[]})", "error: max takes at least 1 argument(s)"},
      {R"({"op":"round","args":[2.5]})", "2"},
      {R"({"op":"round","args":[3.5]})", "4"},
      {R"({"op":"round","args":[-2.5]})", "-2"},
      {R"({"op":"round","args":[2.675,2]})", "2.68"},
      {R"({"op":"round","args":[2.345,2]})", "2.34"},
      {R"({"op":"round","args":[-0.4]})", "0"},
      {R"({"op":"round","args":[1.23456,15]})", "1.23456"},
      {R"({"op":"round","args":[1,-0]})", "1"},
      {R"({"op":"round","args":[1,16]})", "error: round supports at most 15 decimal places"},
      {R"({"op":"round","args":[1,1.5]})", "error: round places must be a non-negative whole number"},
      {R"({"op":"round","args":[1,-1]})", "error: round places must be a non-negative whole number"},
      {R"({"op":"round","args":[1,"2"]})", R"(error: number expected, got "2")"},
      {R"({"op":"round","args":["x",16]})", "error: round supports at most 15 decimal places"},
      {R"({"op":"round","args":["x"]})", R"(error: number expected, got "x")"},
      {R"({"op":"round","args":[123456789012345678901234567890,5]})", "error: round overflowed"},
      {R"({"op":"round","args":[1,2,3]})", "error: round takes 1 to 2 arguments, got 3"},
      {R"({"op":"round","args":[]})", "error: round takes 1 to 2 arguments, got 0"},
  });
}

// What leaves an expression is rounded; inside it the exact values flow.
TEST(ArithmeticOperators, KeepExactValuesBetweenOperators) {
  Scope scope;
  // Evaluates straight to a Value, skipping the output rounding that run applies.
  auto eval = [&scope](std::string_view expr) { return evaluateExpressionAt(json(expr), scope, 1); };
  // min keeps the first of equal values: 2 (exponent 0), not 2.0.
  Value m = eval(R"({"op":"min","args":[2,2.0]})");
  ASSERT_TRUE(m.isDecimal());
  // min keeps the first of equal values, so the result keeps the exponent of the literal 2.
  EXPECT_EQ(m.asDecimal().exponent(), 0);
  Value n = eval(R"({"op":"max","args":[2.0,2]})");
  ASSERT_TRUE(n.isDecimal());
  // max does the same, so 2.0 keeps its exponent of -1.
  EXPECT_EQ(n.asDecimal().exponent(), -1);
  // 1/3 keeps 34 digits until it leaves.
  EXPECT_EQ(eval(R"({"op":"div","args":[1,3]})").asDecimal().String(), "0.3333333333333333333333333333333333");
  // Inside, 1/3*3 is 0.999…9 to 34 digits, and only the output rounding turns it into 1.
  EXPECT_EQ(run(R"({"op":"mul","args":[{"op":"div","args":[1,3]},3]})"), "1");
  // eq sees the exact 0.999…9, so it is not equal to 1.
  EXPECT_EQ(run(R"({"op":"eq","args":[{"op":"mul","args":[{"op":"div","args":[1,3]},3]},1]})"), "false");
  EXPECT_EQ(run(R"({"op":"add","args":[1,1.5e-33]})"), "1");
  // The exact sum 1.0000000000000000000000000000000015 has 35 digits. Kept to 34 with the half
  // rounded to even, it ends in ...002.
  EXPECT_EQ(eval(R"({"op":"add","args":[1,1.5e-33]})").asDecimal().String(), "1.000000000000000000000000000000002");
}

TEST(TextOperators, CountCodePointsAndCompareBytes) {
  // len counts code points, so "héllo" is 5 although é takes two bytes. It also counts list
  // elements and rejects everything else. substring takes start and length in code points and
  // clips at the end, so a start of 10 or 1e30 gives "". Both must be non-negative whole numbers.
  // upper leaves ß as one letter. trim removes space, tab, newline and carriage return but keeps
  // the no-break space and the form feed. text prints null as "", joins lists with ", ", drops
  // trailing zeros, and writes objects with sorted keys. concat accepts only strings.
  checkOperators({
      {R"({"op":"len","args":["héllo"]})", "5"},
      {R"({"op":"len","args":[""]})", "0"},
      {R"({"op":"len","args":[{"op":"list","args":[1,2]}]})", "2"},
      {R"({"op":"len","args":[5]})", "error: len expects a string or a list"},
      {R"({"op":"len","args":[null]})", "error: len expects a string or a list"},
      {R"({"op":"substring","args":["héllo",1,3]})", R"("éll")"},
      {R"({"op":"substring","args":["héllo",10]})", R"("")"},
      {R"({"op":"substring","args":["héllo",2,100]})", R"("llo")"},
      {R"({"op":"substring","args":["héllo",0]})", R"("héllo")"},
      {R"({"op":"substring","args":["abc",1,0]})", R"("")"},
      {R"({"op":"substring","args":["abc",1e30]})", R"("")"},
      {R"({"op":"substring","args":["héllo",-1]})", "error: substring start must be a non-negative whole number"},
      {R"({"op":"substring","args":["abc",0,1.5]})", "error: substring length must be a non-negative whole number"},
      {R"({"op":"substring","args":[1,"x"]})", "error: string expected, got 1"},
      {R"({"op":"substring","args":["abc","1"]})", R"(error: number expected, got "1")"},
      {R"({"op":"substring","args":["abc"]})", "error: substring takes 2 to 3 arguments, got 1"},
      {R"({"op":"upper","args":["straße"]})", R"("STRAßE")"},
      {R"({"op":"lower","args":["ÉCOLE"]})", R"("École")"},
      {R"({"op":"lower","args":["abc"]})", R"("abc")"},
      {R"({"op":"upper","args":[1]})", "error: string expected, got 1"},
      {R"({"op":"trim","args":[" \t\nabc\r "]})", R"("abc")"},
      {R"({"op":"trim","args":["\u00a0abc\f"]})", "\"\xc2\xa0" "abc\\f\""},
      {R"({"op":"trim","args":["   "]})", R"("")"},
      {R"({"op":"text","args":[null]})", R"("")"},
      {R"({"op":"text","args":[{"op":"list","args":[1,"a"]}]})", R"("1, a")"},
      {R"({"op":"text","args":[1.50]})", R"("1.5")"},
      {R"({"op":"text","args":[{"op":"div","args":[1,3]}]})", R"("0.333333333333333")"},
      {R"({"op":"text","args":[false]})", R"("false")"},
      {R"({"op":"text","args":[{"var":"data"}]})", R"("{\"a\":2,\"b\":1}")", R"({"b":1,"a":2.0})"},
      {R"({"op":"text","args":[{"op":"mul","args":[1e300,1e300]}]})", "error: number out of range"},
      {R"({"op":"concat","args":[]})", R"("")"},
      {R"({"op":"concat","args":["a","b","c"]})", R"("abc")"},
      {R"({"op":"concat","args":["a",1]})", "error: string expected, got 1"},
      {R"({"op":"concat","args":[{"op":"text","args":[1]},"x"]})", R"("1x")"},
      {R"({"op":"startsWith","args":["abc","ab"]})", "true"},
      {R"({"op":"startsWith","args":["abc","abcd"]})", "false"},
      {R"({"op":"startsWith","args":[1,"a"]})", "error: string expected, got 1"},
      {R"({"op":"startsWith","args":["a",1]})", "error: string expected, got 1"},
      {R"({"op":"endsWith","args":["abc","bc"]})", "true"},
      {R"({"op":"endsWith","args":["abc","ab"]})", "false"},
      {R"({"op":"contains","args":["abc",""]})", "true"},
      {R"({"op":"contains","args":["abc","d"]})", "false"},
      {R"({"op":"contains","args":["héllo","é"]})", "true"},
  });
}

TEST(TextOperators, MatchesPortablePatterns) {
  // matches searches anywhere in the subject unless anchored. "." also matches a newline, and an
  // empty pattern always matches. \s is refused as not portable. The pattern is checked before the
  // subject, so [1,2] reports the 2.
  checkOperators({
      {R"({"op":"matches","args":["AB1234","^[A-Z]{2}[0-9]{4}$"]})", "true"},
      {R"({"op":"matches","args":["AB12345","^[A-Z]{2}[0-9]{4}$"]})", "false"},
      {R"({"op":"matches","args":["xabcx","b"]})", "true"},
      {R"({"op":"matches","args":["a\nb","a.b"]})", "true"},
      {R"({"op":"matches","args":["abc",""]})", "true"},
      {R"({"op":"matches","args":["abc","\\s+"]})", R"(error: pattern "\\s+": escape \s is not portable)"},
      {R"({"op":"matches","args":[1,2]})", "error: string expected, got 2"},
      {R"({"op":"matches","args":[1,"a"]})", "error: string expected, got 1"},
  });
}

TEST(TextOperators, MatchesLimitsTheSubjectAfterCompilingThePattern) {
  std::string exact(9999, 'a');
  // 9999 ASCII letters plus the two-byte é give exactly 10000 code points, the most allowed.
  exact += "\xc3\xa9";  // 10000 code points, 10001 bytes
  std::string over = exact + "b";
  auto data = [](const std::string& subject) { return "{\"s\":\"" + subject + "\"}"; };
  const char* expr = R"({"op":"matches","args":[{"var":"data.s"},"é$"]})";
  EXPECT_EQ(run(expr, data(exact)), "true");
  // One more code point is rejected, and the error names the limit.
  EXPECT_EQ(run(expr, data(over)), "error: matches: the subject is longer than 10000 code points");
  // Even with a subject that is too long, a bad pattern is reported first, because the pattern is
  // compiled before the length check.
  EXPECT_EQ(run(R"({"op":"matches","args":[{"var":"data.s"},"(?i)a"]})", data(over)),
            R"(error: pattern "(?i)a": only plain (...) and non-capturing (?:...) groups are portable)");
}

// Invalid UTF-8 cannot be written in JSON text, so these values are built here.
TEST(TextOperators, CountAnInvalidByteAsOneCodePoint) {
  Scope scope;
  // Four bytes: a, a lone 0xFF, b, and a lead byte 0xC3 with nothing after it.
  scope.Vars.set(Root::Data, Value::string(std::string("a\xff" "b\xc3", 4)));
  auto eval = [&scope](std::string_view expr) { return evaluateExpressionAt(json(expr), scope, 1); };
  // Each invalid byte counts as one code point: a, FF, b, C3 make 4.
  EXPECT_EQ(eval(R"({"op":"len","args":[{"var":"data"}]})").asNumberText(), "4");
  // When substring builds new text, an invalid byte comes out as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(eval(R"({"op":"substring","args":[{"var":"data"},1,2]})").asString(), "\xef\xbf\xbd" "b");
  EXPECT_EQ(eval(R"({"op":"substring","args":[{"var":"data"},0,1]})").asString(), "a");
  // upper replaces both invalid bytes with U+FFFD and raises a and b.
  EXPECT_EQ(eval(R"({"op":"upper","args":[{"var":"data"}]})").asString(), "A\xef\xbf\xbd" "B\xef\xbf\xbd");
  // The prefix "a" cut from the same string still matches its start.
  EXPECT_EQ(eval(R"({"op":"startsWith","args":[{"var":"data"},{"op":"substring","args":[{"var":"data"},0,1]}]})")
                .asBool(),
            true);
  // Unchanged bytes where nothing is rebuilt.
  EXPECT_EQ(eval(R"({"op":"trim","args":[{"var":"data"}]})").asString(), std::string("a\xff" "b\xc3", 4));
}

TEST(CollectionOperators, EvaluateEveryElementThenExamineInOrder) {
  const char* lines = R"({"lines":[{"price":1.5,"qty":2},{"price":0.1,"qty":3}]})";
  // A null or missing list counts as empty: all and none are true, some is false, sum is 0, and
  // map and filter give []. Each element is evaluated before any result is examined, so some over
  // [true,1] fails on the 1 although true comes first. With a body of 1/item, an error from a
  // later element wins over an earlier result of the wrong type. sum over line items is 1.5*2 +
  // 0.1*3 = 3.3. In the nested map, the inner item shadows the outer one.
  checkOperators({
      {R"({"op":"all","args":[null,true]})", "true"},
      {R"({"op":"all","args":[{"var":"data.none"},false]})", "true"},
      {R"({"op":"some","args":[{"op":"list","args":[]},true]})", "false"},
      {R"({"op":"none","args":[null,true]})", "true"},
      {R"({"op":"sum","args":[null,1]})", "0"},
      {R"({"op":"map","args":[null,1]})", "[]"},
      {R"({"op":"filter","args":[null,true]})", "[]"},
      {R"({"op":"all","args":[{"op":"list","args":[1,2]},{"op":"gt","args":[{"var":"item"},0]}]})", "true"},
      {R"({"op":"all","args":[{"op":"list","args":[1,"x"]},{"op":"gt","args":[{"var":"item"},5]}]})",
       R"(error: number expected, got "x")"},
      {R"({"op":"some","args":[{"op":"list","args":[1]},{"var":"item"}]})", "error: boolean expected, got 1"},
      {R"({"op":"some","args":[{"op":"list","args":[true,1]},{"var":"item"}]})", "error: boolean expected, got 1"},
      {R"({"op":"some","args":[{"op":"list","args":[1,0]},{"op":"div","args":[1,{"var":"item"}]}]})",
       "error: division by zero"},
      {R"({"op":"none","args":[{"op":"list","args":[1,2]},{"op":"gt","args":[{"var":"item"},1]}]})", "false"},
      {R"({"op":"none","args":[{"op":"list","args":[1,2]},{"op":"gt","args":[{"var":"item"},2]}]})", "true"},
      {R"({"op":"filter","args":[{"op":"list","args":[1,2,3,4]},{"op":"gt","args":[{"var":"item"},2]}]})",
       "[3,4]"},
      {R"({"op":"filter","args":[{"op":"list","args":[1,2]},1]})", "error: boolean expected, got 1"},
      {R"({"op":"map","args":[{"op":"list","args":[1,2]},{"op":"mul","args":[{"var":"item"},2]}]})", "[2,4]"},
      {R"({"op":"map","args":[{"var":"data.lines"},{"var":"item.price"}]})", "[1.5,0.1]", lines},
      {R"({"op":"sum","args":[{"var":"data.lines"},{"op":"mul","args":[{"var":"item.price"},{"var":"item.qty"}]}]})",
       "3.3", lines},
      {R"({"op":"sum","args":[{"op":"list","args":[1,2,3.5]},{"var":"item"}]})", "6.5"},
      {R"({"op":"sum","args":[{"op":"list","args":[1,"a",true]},{"var":"item"}]})",
       R"(error: number expected, got "a")"},
      {R"({"op":"sum","args":[{"op":"list","args":[9e999999,9e999999,"a"]},{"var":"item"}]})",
       "error: sum overflowed"},
      // A later element's failure wins over an earlier element's wrong type.
      {R"({"op":"sum","args":[{"op":"list","args":["a",0]},)"
       R"({"op":"if","args":[{"op":"eq","args":[{"var":"item"},0]},{"op":"div","args":[1,0]},{"var":"item"}]}]})",
       "error: division by zero"},
      {R"({"op":"filter","args":[{"op":"list","args":[1,0]},)"
       R"({"op":"if","args":[{"op":"eq","args":[{"var":"item"},0]},{"op":"div","args":[1,0]},{"var":"item"}]}]})",
       "error: division by zero"},
      {R"({"op":"map","args":[{"op":"list","args":[{"op":"list","args":[1,2]}]},)"
       R"({"op":"map","args":[{"var":"item"},{"op":"mul","args":[{"var":"item"},10]}]}]})",
       "[[10,20]]"},
      {R"({"op":"all","args":["abc",true]})", "error: all expects a list"},
      {R"({"op":"sum","args":[5,1]})", "error: sum expects a list"},
      {R"({"op":"map","args":[{"var":"data"},1]})", "error: map expects a list"},
      {R"({"op":"filter","args":[true,true]})", "error: filter expects a list"},
      {R"({"op":"some","args":[{"op":"list","args":[]}]})", "error: some takes 2 argument(s), got 1"},
      {R"({"op":"list","args":[1,"a",null]})", R"([1,"a",null])"},
      {R"({"op":"list","args":[]})", "[]"},
  });
}

TEST(CollectionOperators, KeepTheCallersScope) {
  // item is bound only inside; data stays reachable.
  EXPECT_EQ(run(R"({"op":"map","args":[{"op":"list","args":[1]},{"var":"data.k"}]})", R"({"k":"v"})"), R"(["v"])");
  // Outside map's body, item is unbound and reads as null, so the second element of the list is
  // null.
  EXPECT_EQ(run(R"({"op":"list","args":[{"op":"map","args":[{"op":"list","args":[1]},{"var":"item"}]},{"var":"item"}]})"),
            "[[1],null]");
}

TEST(DateOperators, TestAndMeasureDates) {
  // isDate takes only a strict calendar date: it knows leap years, refuses a trailing space, a
  // time or year 0000, and gives false rather than an error for non-strings. isDateTime needs an
  // uppercase T and Z and rejects hour 24. It checks the range after applying the offset, so
  // 0001-01-01T00:00+01:00 falls in year 0. daysBetween uses the UTC date of a date-time:
  // 23:30-02:00 on the 3rd is the 4th, one day before the 5th. 1969-12-31 to 2000-01-01 is 10957 +
  // 1 days. yearsBetween counts whole years completed, so a start on 29 February completes its
  // first year only on 1 March.
  checkOperators({
      {R"({"op":"isDate","args":["2024-02-29"]})", "true"},
      {R"({"op":"isDate","args":["2023-02-29"]})", "false"},
      {R"({"op":"isDate","args":["2026-10-03 "]})", "false"},
      {R"({"op":"isDate","args":["2026-10-03T09:00:00Z"]})", "false"},
      {R"({"op":"isDate","args":["0000-01-01"]})", "false"},
      {R"({"op":"isDate","args":[20240229]})", "false"},
      {R"({"op":"isDate","args":[null]})", "false"},
      {R"({"op":"isDateTime","args":["2026-10-03T09:00:00Z"]})", "true"},
      {R"({"op":"isDateTime","args":["2026-10-03T09:00:00.5-04:00"]})", "true"},
      {R"({"op":"isDateTime","args":["2026-10-03"]})", "false"},
      {R"({"op":"isDateTime","args":["2026-10-03t09:00:00z"]})", "false"},
      {R"({"op":"isDateTime","args":["2026-10-03T24:00:00Z"]})", "false"},
      {R"({"op":"isDateTime","args":["0001-01-01T00:00:00+01:00"]})", "false"},
      {R"({"op":"isDateTime","args":["9999-12-31T23:59:59-01:00"]})", "false"},
      {R"({"op":"isDateTime","args":[true]})", "false"},
      {R"({"op":"daysBetween","args":["2026-10-03T23:30:00-02:00","2026-10-05"]})", "1"},
      {R"({"op":"daysBetween","args":["2024-03-01","2024-02-28"]})", "-2"},
      {R"({"op":"daysBetween","args":["1969-12-31","2000-01-01"]})", "10958"},
      {R"({"op":"daysBetween","args":[5,"x"]})", R"(error: RFC 3339 date or date-time expected, got "x")"},
      {R"({"op":"daysBetween","args":[5,"2024-13-01"]})", R"(error: invalid date "2024-13-01")"},
      {R"({"op":"daysBetween","args":["2024-01-01",5]})", "error: string expected, got 5"},
      {R"({"op":"yearsBetween","args":["2000-02-29","2001-02-28"]})", "0"},
      {R"({"op":"yearsBetween","args":["2000-02-29","2001-03-01"]})", "1"},
      {R"({"op":"yearsBetween","args":["2001-03-01","2000-02-29"]})", "-1"},
      {R"({"op":"yearsBetween","args":["2000-01-01","2000-12-31"]})", "0"},
      {R"({"op":"yearsBetween","args":[5,"2024-13-01"]})", "error: string expected, got 5"},
      {R"({"op":"yearsBetween","args":["2024-02-30","x"]})", R"(error: invalid date "2024-02-30")"},
  });
}

// Numbers of every form compared with each other, the way round the
// comparison operators and the compiled comparisons with a literal take them:
// number text with and without a short form, word-sized decimals with places
// on either side of the point, and decimals beyond a word, always as their
// decimals compare.
TEST(NumberComparison, AgreesWithTheDecimalsOfEveryForm) {
  // Number text in several spellings, including forms beyond a 64-bit word, and exponent forms.
  std::vector<Value> values;
  for (const char* text : {"0", "-0", "10", "100", "150.5", "150.50", "-3.25", "0.0000000000000000001",
                           "9999999999999999999", "99999999999999999999", "1e2", "-1.5e-30", "100.000"}) {
    values.push_back(Value::numberText(text));
  }
  // Decimals parsed directly, with values at and just past the 64-bit unsigned limit and a
  // 30-digit negative.
  for (const char* text : {"150.5", "-0", "0", "1e1", "1e-25", "-3.2500", "18446744073709551615",
                           "18446744073709551615.5", "-123456789012345678901234567890", "100", "0.0000000000000000001",
                           "1844674407370955161.5"}) {
    std::optional<Decimal> d = Decimal::parse(text);
    ASSERT_TRUE(d.has_value()) << text;
    values.push_back(Value(*d));
  }
  for (const Value& a : values) {
    for (const Value& b : values) {
      // The reference order comes from comparing the two values as decimals.
      int expected = expectNumber(a).cmp(expectNumber(b));
      // compareNum must agree with the reference for every pair of forms, in both directions.
      EXPECT_EQ(compareNum(a, b), expected) << show(a) << " against " << show(b);
      // Only number text with a short form is tried as a literal, mirroring the literals that a
      // compiled comparison takes.
      if (const ShortNumber* literal = b.shortNumber(); literal != nullptr && b.isNumberText()) {
        EXPECT_EQ(compareWithNumber(a, *literal, b), expected) << show(a) << " against the literal " << show(b);
      }
    }
  }
}

}  // namespace
}  // namespace pelg
