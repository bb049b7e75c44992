// The interpreter: expression forms, variable paths, arity, depth limits,
// ruleset functions, custom operators and the stand-alone entry points.

#include "engine/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/custom_operators.h"
#include "eval_support.h"
#include "values/normalize.h"

namespace pelg {
namespace {

using testing::Case;
using testing::json;
using testing::outcome;
using testing::run;

// The one error text for every malformed shape; it lists the four forms an expression may take.
constexpr const char* kNotExpression =
    "error: not an expression: expected a literal, {var}, {op, args} or {fn, args}";

// Streams the expression text on a mismatch, so a failing case names itself among the others.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(run(c.Expr, c.Data), c.Expected) << c.Expr;
}

// n calls of not around true: the literal sits at depth n + 1.
std::string notChain(int n) {
  std::string s;
  // For example, n = 2 gives {"op":"not","args":[{"op":"not","args":[true]}]}, with the literal at
  // depth 3.
  for (int i = 0; i < n; ++i) s += R"({"op":"not","args":[)";
  s += "true";
  for (int i = 0; i < n; ++i) s += "]}";
  return s;
}

// A bare list is no expression, even as an argument ([1,2] inside in), so lists must come from the
// list operator. Any extra member ("x", "note"), args that are no list, a non-string op, var or
// fn, or fn and op together all give the same error.
TEST(ExpressionForms, AreDecidedByShapeAlone) {
  check({
      {"null", "null"},
      {"true", "true"},
      {R"("text")", R"("text")"},
      {"1.50", "1.5"},
      {R"({"args":[1,2],"op":"add"})", "3"},
      {"[1,2]", kNotExpression},
      {R"({"op":"in","args":[1,[1,2]]})", kNotExpression},
      {R"({"var":"data.a","x":1})", kNotExpression},
      {R"({"op":"add","args":[1,2],"note":""})", kNotExpression},
      {R"({"op":"add"})", kNotExpression},
      {R"({"op":"add","args":{}})", kNotExpression},
      {R"({"op":1,"args":[]})", kNotExpression},
      {R"({"fn":"f","op":"add"})", kNotExpression},
      {R"({"var":1})", kNotExpression},
      {R"({"fn":null,"args":[]})", kNotExpression},
      {"{}", kNotExpression},
  });
}

// The third argument is the starting depth. Literal number text keeps all 22 digits, and a literal
// inside a list keeps its "1.50" form; the "1.5" in the shape cases comes from the JSON written
// for the outcome.
TEST(ExpressionForms, LiteralsComeBackUnrounded) {
  Scope scope;
  Value v = evaluateExpressionAt(json("0.1000000000000000000001"), scope, 1);
  ASSERT_TRUE(v.isNumberText());
  EXPECT_EQ(v.asNumberText(), "0.1000000000000000000001");
  Value l = evaluateExpressionAt(json(R"({"op":"list","args":[1.50]})"), scope, 1);
  EXPECT_EQ((*l.asList())[0].asNumberText(), "1.50");
}

TEST(ExpressionDepth, IsTestedBeforeEveryStep) {
  // 127 nots put the literal at depth 128, the last allowed; an odd count of nots turns true into
  // false.
  EXPECT_EQ(run(notChain(127)), "false");
  EXPECT_EQ(run(notChain(128)), "error: expression nested more than 128 deep");
  // The branch that if does not take is never evaluated, however deep.
  EXPECT_EQ(run(R"({"op":"if","args":[true,1,)" + notChain(200) + "]}"), "1");
  // With false, the deep branch is taken and the limit is hit.
  EXPECT_EQ(run(R"({"op":"if","args":[false,1,)" + notChain(200) + "]}"),
            "error: expression nested more than 128 deep");
  // A function body sits one level below its call.
  std::string functions = R"({"deep":{"params":[],"body":)" + notChain(126) + R"(},"deeper":{"params":[],"body":)" +
                          notChain(127) + "}}";
  // The call is at depth 1 and its body at depth 2, so 126 nots place the literal at 2 + 126 = 128
  // and pass, while 127 nots reach 129 and fail.
  EXPECT_EQ(run(R"({"fn":"deep","args":[]})", "{}", functions), "true");
  EXPECT_EQ(run(R"({"fn":"deeper","args":[]})", "{}", functions), "error: expression nested more than 128 deep");
  Scope scope;
  // Depth 128 itself is accepted; 129 raises an evaluation error, which tryEval turns into a
  // failed result.
  EXPECT_NO_THROW(evaluateExpressionAt(json("1"), scope, 128));
  Result<void, EvalError> e = tryEval([&] { evaluateExpressionAt(json("1"), scope, 129); });
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Message, "expression nested more than 128 deep");
}

// A list index may have leading zeros ("01" is 1), but "1x", "-1", an empty segment, an
// out-of-range value or one too large for any integer gives null. On objects an empty segment
// selects the member named "": "o..x" reaches {"x":1} and then 1. Stepping into a number or
// string, or a misspelled, differently cased or space-padded root, also gives null.
TEST(VariablePaths, ResolveThroughObjectsAndLists) {
  const char* data = R"({"items":["a","b","c"],"o":{"":{"x":1},"n":1},"s":"str"})";
  check({
      {R"({"var":"data.items.01"})", R"("b")", data},
      {R"({"var":"data.items.0"})", R"("a")", data},
      {R"({"var":"data.items.1x"})", "null", data},
      {R"({"var":"data.items.-1"})", "null", data},
      {R"({"var":"data.items.3"})", "null", data},
      {R"({"var":"data.items."})", "null", data},
      {R"({"var":"data.items.99999999999999999999"})", "null", data},
      {R"({"var":"data.items.9223372036854775807"})", "null", data},
      {R"({"var":"data"})", R"({"a":1})", R"({"a":1})"},
      {R"({"var":"data.o..x"})", "1", data},
      {R"({"var":"data.o."})", R"({"x":1})", data},
      {R"({"var":"data.o.n.deeper"})", "null", data},
      {R"({"var":"data.s.0"})", "null", data},
      {R"({"var":"data.missing.x"})", "null", data},
      {R"({"var":"original"})", "null", data},
      {R"({"var":""})", "null", data},
      {R"({"var":"Data"})", "null", data},
      {R"({"var":"data "})", "null", data},
  });
}

// With an environment object, only known roots are read: foo is null, while params and ctx come
// through.
TEST(VariablePaths, ReadOnlyTheNineRoots) {
  ObjectPtr env = Object::make();
  env->Set("foo", json("1"));
  env->Set("params", json(R"({"limit":5})"));
  env->Set("ctx", json(R"({"now":"x"})"));
  EXPECT_EQ(outcome(evaluateNormalized(json(R"({"var":"foo"})"), env, nullptr, nullptr)), "null");
  EXPECT_EQ(outcome(evaluateNormalized(json(R"({"var":"params.limit"})"), env, nullptr, nullptr)), "5");
  EXPECT_EQ(outcome(evaluateNormalized(json(R"({"var":"ctx.now"})"), env, nullptr, nullptr)), R"("x")");

  Variables vars;
  // Each of the nine root names set through a string is read back by lookup.
  for (const char* root : {"data", "original", "actor", "ctx", "params", "item", "value", "field", "arg"}) {
    vars.set(root, Value::string(root));
    EXPECT_EQ(lookup(root, vars).asString(), root);
  }
  // A name outside the nine is stored but never looked up, so it reads as null.
  vars.set("other", Value::string("x"));
  EXPECT_TRUE(lookup("other", vars).isNull());
}

// The count is checked first: in the not case, the division by zero in its arguments is never
// reported. and and concat take any number of arguments, six here.
TEST(OperatorCalls, CheckTheCountBeforeEvaluatingArguments) {
  check({
      {R"({"op":"round","args":[1,2,3]})", "error: round takes 1 to 2 arguments, got 3"},
      {R"({"op":"min","args":[]})", "error: min takes at least 1 argument(s)"},
      {R"({"op":"not","args":[]})", "error: not takes 1 argument(s), got 0"},
      {R"({"op":"substring","args":["a"]})", "error: substring takes 2 to 3 arguments, got 1"},
      {R"({"op":"not","args":[{"op":"div","args":[1,0]},1]})", "error: not takes 1 argument(s), got 2"},
      {R"({"op":"and","args":[true,true,true,true,true,true]})", "true"},
      {R"({"op":"concat","args":["a","b","c","d","e","f"]})", R"("abcdef")"},
  });
}

// For an unknown operator, arguments are evaluated first, so a division error inside them wins
// over the unknown-name error. Names starting with "x-" are looked up as custom operators and get
// their own message. In both add cases the division error is reported whether the bad "x" comes
// before or after it, so every argument is evaluated before add checks any types.
TEST(OperatorCalls, EvaluateArgumentsBeforeAnOperatorFails) {
  check({
      {R"({"op":"nosuch","args":[{"op":"div","args":[1,0]}]})", "error: division by zero"},
      {R"({"op":"nosuch","args":[1]})", "error: unknown operator nosuch"},
      {R"({"op":"x","args":[]})", "error: unknown operator x"},
      {R"({"op":"","args":[]})", "error: unknown operator "},
      {R"({"op":"x-","args":[]})", "error: custom operator x- is not registered"},
      {R"({"op":"x-foo","args":[{"op":"div","args":[1,0]}]})", "error: division by zero"},
      {R"({"op":"x-foo","args":[1]})", "error: custom operator x-foo is not registered"},
      {R"({"op":"add","args":[{"op":"div","args":[1,0]},"x"]})", "error: division by zero"},
      {R"({"op":"add","args":["x",{"op":"div","args":[1,0]}]})", "error: division by zero"},
  });
}

// Arguments are bound as members of arg, named by params. A function cannot see item, even when
// called inside map, but does see data. With a repeated parameter name the last value wins
// ({"a":2}), and a non-string name becomes the empty key. down(31) makes 32 nested calls (31 down
// to 0) and passes; down(32) needs 33 and fails. A missing body, params that are no list, or an
// entry that is no object all count as an unknown function, as does any fn call when no functions
// are given.
TEST(Functions, RunInAScopeOfTheirOwn) {
  const char* functions = R"({
    "double": {"params": ["x"], "body": {"op":"mul","args":[{"var":"arg.x"},2]}},
    "pair": {"params": ["a","b"], "body": {"op":"list","args":[{"var":"arg.a"},{"var":"arg.b"}]}},
    "seesItem": {"params": [], "body": {"var":"item"}},
    "seesData": {"params": [], "body": {"var":"data.k"}},
    "same": {"params": ["a","a"], "body": {"var":"arg"}},
    "odd": {"params": [1], "body": {"var":"arg"}},
    "down": {"params": ["n"], "body": {"op":"if","args":[{"op":"eq","args":[{"var":"arg.n"},0]},"done",
             {"fn":"down","args":[{"op":"sub","args":[{"var":"arg.n"},1]}]}]}},
    "noBody": {"params": []},
    "badParams": {"params": {}, "body": 1},
    "notObject": 5
  })";
  // Every call runs with the function table above; run without it, as in the last case, has none.
  auto call = [&](std::string_view expr, std::string_view data = "{}") { return run(expr, data, functions); };
  EXPECT_EQ(call(R"({"fn":"double","args":[0.1]})"), "0.2");
  EXPECT_EQ(call(R"({"fn":"pair","args":[1]})"), "error: function pair takes 2 argument(s), got 1");
  EXPECT_EQ(call(R"({"fn":"pair","args":[1,{"op":"div","args":[1,0]}]})"), "error: division by zero");
  EXPECT_EQ(call(R"({"op":"map","args":[{"op":"list","args":[1]},{"fn":"seesItem","args":[]}]})"), "[null]");
  EXPECT_EQ(call(R"({"fn":"seesData","args":[]})", R"({"k":"v"})"), R"("v")");
  EXPECT_EQ(call(R"({"fn":"same","args":[1,2]})"), R"({"a":2})");
  EXPECT_EQ(call(R"({"fn":"odd","args":[1]})"), R"({"":1})");
  EXPECT_EQ(call(R"({"fn":"down","args":[31]})"), R"("done")");
  EXPECT_EQ(call(R"({"fn":"down","args":[32]})"), "error: function calls nested too deeply");
  EXPECT_EQ(call(R"({"fn":"nosuch","args":[]})"), "error: unknown function nosuch");
  EXPECT_EQ(call(R"({"fn":"noBody","args":[]})"), "error: unknown function noBody");
  EXPECT_EQ(call(R"({"fn":"badParams","args":[]})"), "error: unknown function badParams");
  EXPECT_EQ(call(R"({"fn":"notObject","args":[]})"), "error: unknown function notObject");
  EXPECT_EQ(run(R"({"fn":"double","args":[1]})"), "error: unknown function double");
}

// Inside the body, value, field and item are null and arg is replaced by the call's own arguments,
// an empty object for no params, while data stays visible.
TEST(Functions, ReplaceArgAndDropTheCallersPassVariables) {
  ObjectPtr functions = json(R"({"f": {"params": [], "body": {"op":"list","args":[
      {"var":"value"},{"var":"field"},{"var":"item"},{"var":"arg"},{"var":"data.k"}]}}})").asObjectPtr();
  Scope scope;
  scope.Functions = functions;
  scope.Vars.set(Root::Data, json(R"({"k":1})"));
  scope.Vars.set(Root::Value, json("2"));
  scope.Vars.set(Root::Field, json(R"("/f")"));
  scope.Vars.set(Root::Item, json("3"));
  scope.Vars.set(Root::Arg, json("4"));
  Value v = evaluateExpressionAt(json(R"({"fn":"f","args":[]})"), scope, 1);
  EXPECT_EQ(writeJSON(v), R"([null,null,null,{},1])");
  // The caller's scope is untouched.
  EXPECT_EQ(writeJSON(scope.Vars.get(Root::Item)), "3");
}

// Hands the arguments back as a list, so the tests can see exactly what a custom operator
// receives.
Result<Value> echo(const List& args) { return Value::list(args); }

// Arguments reach the host as plain values. 0.1 + 0.2 arrives as 0.3 and 1/3 with 15 significant
// digits. An object arrives with its members in sorted order, and 1.50 and 1e2 arrive as 1.5 and
// 100. The overflow of 1e300 × 1e300 fails while the arguments are evaluated, so echo's result
// never appears.
TEST(CustomOperators, SeePlainHostValues) {
  Operators ops;
  ops.emplace("x-echo", echo);
  auto call = [&](std::string_view expr, std::string_view data = "{}") { return run(expr, data, "null", &ops); };
  EXPECT_EQ(call(R"({"op":"x-echo","args":[{"op":"add","args":[0.1,0.2]}]})"), "[0.3]");
  EXPECT_EQ(call(R"({"op":"x-echo","args":[{"op":"div","args":[1,3]}]})"), "[0.333333333333333]");
  EXPECT_EQ(call(R"({"op":"x-echo","args":[{"var":"data"}]})", R"({"b":1.50,"a":[1e2]})"), R"([{"a":[100],"b":1.5}])");
  EXPECT_EQ(call(R"({"op":"x-echo","args":[null,true,"s"]})"), R"([null,true,"s"])");
  EXPECT_EQ(call(R"({"op":"x-echo","args":[{"op":"mul","args":[1e300,1e300]}]})"), "error: number out of range");
  EXPECT_EQ(call(R"({"op":"x-other","args":[]})"), "error: custom operator x-other is not registered");
}

TEST(CustomOperators, TurnHostFailuresIntoEvaluationErrors) {
  Operators ops;
  // Each way a host operator can fail, an Error result, a standard exception, an evaluation
  // failure or a thrown non-exception value, is expected to come back as "custom operator NAME
  // failed:" with a reason.
  ops.emplace("x-error", [](const List&) -> Result<Value> { return Error("bad input"); });
  ops.emplace("x-throw", [](const List&) -> Result<Value> { throw std::runtime_error("boom"); });
  ops.emplace("x-eval", [](const List&) -> Result<Value> { fail("inner"); });
  ops.emplace("x-int", [](const List&) -> Result<Value> { throw 7; });
  ops.emplace("x-nan", [](const List&) -> Result<Value> { return normalize(std::nan("")); });
  ops.emplace("x-badnum", [](const List&) -> Result<Value> { return Value::numberText("NaN"); });
  ops.emplace("x-num", [](const List&) -> Result<Value> { return Value::numberText("1.50"); });
  // A default-constructed Operator is treated as if the name were not registered.
  ops.emplace("x-empty", Operator());
  auto call = [&](std::string_view name) {
    return run(R"({"op":")" + std::string(name) + R"(","args":[]})", "{}", "null", &ops);
  };
  EXPECT_EQ(call("x-error"), "error: custom operator x-error failed: bad input");
  EXPECT_EQ(call("x-throw"), "error: custom operator x-throw failed: boom");
  EXPECT_EQ(call("x-eval"), "error: custom operator x-eval failed: inner");
  // Only the prefix is checked: rfind at position 0 returns 0 exactly when the text starts with
  // it, and the reason given for a thrown int is left open.
  EXPECT_EQ(call("x-int").rfind("error: custom operator x-int failed: ", 0), 0u);
  EXPECT_EQ(call("x-nan"), "error: custom operator x-nan failed: pellagon: NaN and infinity are not JSON numbers");
  // The expected reason is taken from normalize itself, so the test follows whatever text
  // normalization gives for NaN number text.
  Result<Value> refused = normalize(Value::numberText("NaN"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(call("x-badnum"), "error: custom operator x-badnum failed: " + refused.error().message());
  // Number text a host returns is normalized, so "1.50" comes out as 1.5.
  EXPECT_EQ(call("x-num"), "1.5");
  EXPECT_EQ(call("x-empty"), "error: custom operator x-empty is not registered");
}

// hostValue turns number text into doubles, so 1e21 is written as 1e+21 and 1.0 as 1. Members come
// out as a then b, whatever their order in the input.
TEST(HostValues, CarryDoublesAndUnorderedMaps) {
  EXPECT_EQ(writeJSON(hostValue(json("1.50"))), "1.5");
  EXPECT_EQ(writeJSON(hostValue(json("1e21"))), "1e+21");
  EXPECT_EQ(writeJSON(hostValue(json(R"({"b":[1.0],"a":"x"})"))), R"({"a":"x","b":[1]})");
  EXPECT_EQ(writeJSON(hostValue(json("null"))), "null");
}

// tryEval returns a value or nothing on success and captures an evaluation failure as its error.
// Any other exception, here std::logic_error, passes through it.
TEST(TryEval, StopsOnlyEvaluationErrors) {
  Result<void, EvalError> none = tryEval([] {});
  EXPECT_TRUE(none);
  Result<int, EvalError> given = tryEval([] { return 7; });
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, 7);
  Result<int, EvalError> caught = tryEval([]() -> int { fail("stop"); });
  ASSERT_FALSE(caught);
  EXPECT_EQ(caught.error().Message, "stop");
  EXPECT_THROW((void)tryEval([] { throw std::logic_error("fault"); }), std::logic_error);
}

// A scalar has no container levels; [] has one, so it is too deep for a limit of 0 but not of 1.
// {"a":[[]]} has three levels, while [1,{"a":2},[3]] has only two, because siblings do not add up.
TEST(TooDeep, CountsContainerLevels) {
  EXPECT_FALSE(tooDeep(json(R"("s")"), 0));
  EXPECT_TRUE(tooDeep(json("[]"), 0));
  EXPECT_FALSE(tooDeep(json("[]"), 1));
  EXPECT_TRUE(tooDeep(json(R"({"a":[[]]})"), 2));
  EXPECT_FALSE(tooDeep(json(R"({"a":[[]]})"), 3));
  EXPECT_FALSE(tooDeep(json(R"([1,{"a":2},[3]])"), 2));
  std::string deep(65, '[');
  deep += std::string(65, ']');
  // 65 nested lists are expected to exceed kMaxValueDepth.
  EXPECT_TRUE(tooDeep(json(deep), kMaxValueDepth));
  // substr(1, 128) keeps 64 '[' and 64 ']', a balanced list of 64 levels, which is expected to be
  // within the limit.
  EXPECT_FALSE(tooDeep(json(deep.substr(1, 128)), kMaxValueDepth));
}

// Without an environment, functions or operators, 1/3 comes back as number text with 15
// significant digits. An overflow comes back as an error carrying EvalErrorDetail.
TEST(StandAloneExpressions, ComeBackPlainOrAsTheError) {
  Result<Value> third = evaluateNormalized(json(R"({"op":"div","args":[1,3]})"), nullptr, nullptr, nullptr);
  ASSERT_TRUE(third);
  ASSERT_TRUE(third->isNumberText());
  EXPECT_EQ(third->asNumberText(), "0.333333333333333");
  Result<Value> big = evaluateNormalized(json(R"({"op":"mul","args":[1e300,1e300]})"), nullptr, nullptr, nullptr);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "number out of range");
  EXPECT_NE(big.error().find<EvalErrorDetail>(), nullptr);
}

// EvaluateExpression takes its variables as a map of host values and its functions as a plain
// value.
TEST(StandAloneExpressions, TakeHostValues) {
  std::map<std::string, Value> vars;
  vars["data"] = json(R"({"n":2})");
  Value functions = json(R"({"inc": {"params": ["x"], "body": {"op":"add","args":[{"var":"arg.x"},1]}}})");
  EXPECT_EQ(outcome(EvaluateExpression(json(R"({"fn":"inc","args":[{"var":"data.n"}]})"), vars, functions, nullptr)),
            "3");
  // A functions value that is no object makes every fn call unknown.
  EXPECT_EQ(outcome(EvaluateExpression(json(R"({"fn":"inc","args":[1]})"), vars, json("[1]"), nullptr)),
            "error: unknown function inc");
  // The pattern's lookahead group is refused when matches runs, with the pattern quoted in the
  // message.
  EXPECT_EQ(outcome(EvaluateExpression(json(R"x({"op":"matches","args":["","(?=a)"]})x"), {}, Value(), nullptr)),
            R"x(error: pattern "(?=a)": only plain (...) and non-capturing (?:...) groups are portable)x");
  // NaN number text as the whole expression is refused without EvalErrorDetail, so this failure
  // does not come from evaluation.
  Result<Value> refused = EvaluateExpression(Value::numberText("NaN"), {}, Value(), nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().find<EvalErrorDetail>(), nullptr);
}

}  // namespace
}  // namespace pelg
