// A compiled expression evaluates exactly as the expression it was compiled
// from: the same value or error, after the same steps of the budget.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/expression.h"
#include "eval_support.h"
#include "values/evaluation_budget.h"
#include "values/json.h"
#include "values/value_ops.h"

namespace pelg {
namespace {

using testing::json;

constexpr std::string_view kData =
    R"({"a":{"b":[10,20,30]},"x":2.5,"c":"FR","lines":[{"p":1.5,"q":2},{"p":0.25,"q":4}],"flag":true})";
constexpr std::string_view kFunctions =
    R"({"double":{"params":["n"],"body":{"op":"mul","args":[{"var":"arg.n"},2]}}})";

// Compact JSON of the plain result, or "error: " and the message.
std::string evaluate(const Value& expr, const CompiledExpression* compiled, int64_t steps) {
  Scope scope;
  scope.Vars.set(Root::Data, json(kData));
  Value functions = json(kFunctions);
  scope.Functions = functions.asObjectPtr();
  EvaluationBudget budget(steps);
  Result<Value, EvalError> result = tryEval([&] {
    return plain(compiled != nullptr ? evaluateExpression(*compiled, scope) : evaluateExpression(expr, scope));
  });
  return result ? writeJSON(*result) : "error: " + result.error().Message;
}

std::string nested(const std::string& op, int depth, const std::string& leaf) {
  std::string text = leaf;
  for (int i = 0; i < depth; ++i) text = R"({"op":")" + op + R"(","args":[)" + text + "]}";
  return text;
}

TEST(CompiledExpressionTest, GivesTheValueErrorAndStepsOfTheWrittenForm) {
  std::vector<std::string> cases = {
      "1", R"("a")", "null", "true", "1.50", "[1,2]", R"({"a":1})", "{}",
      R"({"var":"data.a.b.1"})", R"({"var":"data.a.b.7"})", R"({"var":"nope.x"})", R"({"var":3})",
      R"({"op":"add","args":[1,{"var":"data.x"}]})",
      R"({"op":"add","args":[1,2,3,4,5,6]})",
      R"({"op":"not","args":[]})",
      R"({"op":"nope","args":[1,{"op":"add","args":[1,"a"]}]})",
      R"({"op":"x-custom","args":[1]})",
      R"({"op":1,"args":[]})",
      R"({"op":"add","args":{}})",
      R"({"op":"and","args":[false,{"op":"nope","args":[]}]})",
      R"({"op":"or","args":[{"var":"data.flag"},{"op":"nope","args":[]}]})",
      R"({"op":"if","args":[{"op":"gt","args":[{"var":"data.x"},2]},"big",{"op":"nope","args":[]}]})",
      R"({"op":"coalesce","args":[null,{"var":"data.none"},{"var":"data.c"}]})",
      R"({"op":"in","args":[{"var":"data.c"},{"op":"list","args":["DE","FR","NL"]}]})",
      R"({"op":"in","args":[{"var":"data.c"},{"op":"list","args":["DE","NL","AT","BE","FR","IT"]}]})",
      R"({"op":"in","args":[{"var":"data.c"},{"op":"list","args":["DE",{"op":"nope","args":[]}]}]})",
      R"({"op":"in","args":["FR",["DE","FR"]]})",
      R"({"op":"sum","args":[{"var":"data.lines"},{"op":"mul","args":[{"var":"item.p"},{"var":"item.q"}]}]})",
      R"({"op":"map","args":[{"var":"data.a.b"},{"op":"add","args":[{"var":"item"},1]}]})",
      R"({"op":"filter","args":[{"var":"data.a.b"},{"op":"gt","args":[{"var":"item"},15]}]})",
      R"({"op":"all","args":[{"var":"data.a.b"},{"var":"item"}]})",
      R"({"op":"sum","args":[{"var":"data.c"},1]})",
      R"({"fn":"double","args":[{"var":"data.x"}]})",
      R"({"fn":"missing","args":[]})",
      R"({"op":"add","args":[{"fn":"double","args":[1]},{"var":"data.a.b.0"}]})",
      // Comparisons with number literals read once, at the word-size limits and past them.
      R"({"op":"gt","args":[{"var":"data.x"},2.49999999999999999]})",
      R"({"op":"lte","args":[9999999999999999999,{"var":"data.a.b.2"}]})",
      R"({"op":"lt","args":[{"var":"data.x"},18446744073709551616]})",
      R"({"op":"gte","args":[-0,0.0]})",
      R"({"op":"gte","args":[2.5e0,{"var":"data.x"}]})",
      R"({"op":"lt","args":[{"var":"data.c"},1]})",
      R"({"op":"lt","args":[1,{"var":"data.none"}]})",
      R"({"op":"gt","args":[1,2,3]})",
      R"({"op":"lte","args":[{"op":"nope","args":[]},1]})",
      // and / or carried out by their node: short-circuit, non-booleans, arity.
      R"({"op":"and","args":[true,{"var":"data.flag"},{"op":"gt","args":[{"var":"data.x"},1]}]})",
      R"({"op":"and","args":[true,1]})",
      R"({"op":"or","args":[false,{"var":"data.c"}]})",
      R"({"op":"or","args":[false,false]})",
      R"({"op":"and","args":[]})",
      R"({"op":"or","args":[]})",
      // in over literals only.
      R"({"op":"in","args":[{"var":"data.x"},{"op":"list","args":[1,2.50,"x"]}]})",
      R"({"op":"in","args":[{"var":"data.c"},{"op":"list","args":[]}]})",
      R"({"op":"in","args":[{"op":"nope","args":[]},{"op":"list","args":["FR"]}]})",
      R"({"op":"in","args":[{"var":"data.c"},{"op":"list","args":["DE","NL","AT","BE","IT","FR"]}]})",
      // Variable paths split once: indexes, empty segments, roots.
      R"({"var":"data.lines.1.q"})", R"({"var":"data.a.b.01"})", R"({"var":"data.a.b.18446744073709551616"})",
      R"({"var":"data."})", R"({"var":"data..a"})", R"({"var":"data"})", R"({"var":""})", R"({"var":"item.p"})",
      R"({"var":"data.c.0"})", R"({"var":"data.x.y"})",
      nested("and", 127, "true"),
      nested("and", 128, "true"),
      nested("or", 129, "false"),
      nested("not", 127, "true"),
      nested("not", 128, "true"),
      nested("not", 140, "true"),
      nested("list", 129, "1"),
  };
  for (const std::string& text : cases) {
    Value expr = json(text);
    CompiledExpression compiled = compileExpression(expr);
    ASSERT_FALSE(compiled.empty());
    EXPECT_EQ(evaluate(expr, &compiled, kEvaluationBaseSteps), evaluate(expr, nullptr, kEvaluationBaseSteps))
        << text;
    // Every budget too small for the expression runs out at the same step.
    for (int64_t steps = 0; steps <= 40; ++steps) {
      EXPECT_EQ(evaluate(expr, &compiled, steps), evaluate(expr, nullptr, steps)) << text << " in " << steps;
    }
  }
}

// A compiled variable remembers where it found each member; data of another
// shape (members in another order, missing, more of them than a scan takes,
// a list where an Object was) must still read right, also while threads
// share the compiled form and read data of different shapes at once.
TEST(CompiledExpressionTest, ReadsDataOfEveryShapeRight) {
  Value expr = json(R"({"op":"list","args":[{"var":"data.a.x"},{"var":"data.a.y"},
      {"op":"and","args":[{"op":"gt","args":[{"var":"data.a.x"},1]},{"op":"in","args":[{"var":"data.a.y"},{"op":"list","args":["p","q"]}]}]}]})");
  CompiledExpression compiled = compileExpression(expr);
  const std::vector<std::pair<std::string, std::string>> shapes = {
      {R"({"a":{"x":2,"y":"p"}})", R"([2,"p",true])"},
      {R"({"a":{"y":"q","x":0.5}})", R"([0.5,"q",false])"},
      {R"({"a":{"y":"q"}})", "error: number expected, got null"},
      {R"({"z":1,"a":{"b":1,"c":2,"d":3,"e":4,"f":5,"g":6,"h":7,"i":8,"j":9,"y":"q","x":3}})", R"([3,"q",true])"},
      {R"({"a":[1,2]})", "error: number expected, got null"},
      {R"({"a":{"x":1.5,"y":"r","w":0}})", R"([1.5,"r",false])"},
      {R"({"a":{"x":"1","y":"p"}})", "error: number expected, got \"1\""},
      // Members at one distance from the end behind one more member or one
      // fewer, and a member of another name of the same length there.
      {R"({"a":{"o":0,"q":0,"x":5,"y":"p"}})", R"([5,"p",true])"},
      {R"({"a":{"q":0,"x":6,"y":"q"}})", R"([6,"q",true])"},
      {R"({"a":{"x":0.5,"k":7,"y":"q"}})", R"([0.5,"q",false])"},
      {R"({"a":{"k":7,"y":"p"}})", "error: number expected, got null"},
      {R"({"a":{"x":2,"y":"p"}})", R"([2,"p",true])"},
  };
  auto outcome = [&](const Value& data) {
    Scope scope;
    scope.Vars.set(Root::Data, data);
    Result<Value, EvalError> result = tryEval([&] { return plain(evaluateExpression(compiled, scope)); });
    return result ? writeJSON(*result) : "error: " + result.error().Message;
  };
  std::vector<Value> data;
  for (const auto& [text, expected] : shapes) {
    data.push_back(json(text));
    EXPECT_EQ(outcome(data.back()), expected) << text;
  }
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        size_t k = (t + static_cast<size_t>(i)) % shapes.size();
        if (outcome(data[k]) != shapes[k].second) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

}  // namespace
}  // namespace pelg
