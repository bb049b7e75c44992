// The interpreter on two typical rule conditions:
// W1, a conjunction of comparisons and a membership test on one order;
// W2, the sum of price times quantity over 20 order lines against a limit.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "engine/expression.h"
#include "model/json.h"

namespace pelg {
namespace {

Value parsed(std::string_view text) {
  Result<Value> v = ParseJSON(text);
  if (!v) {
    std::cerr << "bad benchmark JSON: " << v.error().message() << "\n";
    std::abort();
  }
  return *v;
}

void evaluate(benchmark::State& state, std::string_view expr, const Value& data) {
  Value expression = parsed(expr);
  Scope scope;
  scope.vars.set(Root::Data, data);
  for (auto _ : state) {
    Value result = ev(expression, scope);
    benchmark::DoNotOptimize(result);
  }
  Value check = ev(expression, scope);
  if (!check.isBool() || !check.asBool()) state.SkipWithError("the condition did not hold");
}

void W1_ConjunctionOfComparisons(benchmark::State& state) {
  evaluate(state,
           R"({"op":"and","args":[
                {"op":"gt","args":[{"var":"data.order.total"},100]},
                {"op":"lte","args":[{"var":"data.order.qty"},50]},
                {"op":"in","args":[{"var":"data.order.country"},{"op":"list","args":["DE","FR","NL"]}]}]})",
           parsed(R"({"order":{"total":150.5,"qty":10,"country":"FR"}})"));
}
BENCHMARK(W1_ConjunctionOfComparisons);

void W2_SumOfOrderLines(benchmark::State& state) {
  std::string lines = "[";
  for (int i = 0; i < 20; ++i) {
    if (i > 0) lines += ",";
    lines += R"({"price":)" + std::to_string(10 + i) + ".25" + R"(,"qty":)" + std::to_string(1 + i % 4) + "}";
  }
  lines += "]";
  evaluate(state,
           R"({"op":"lte","args":[
                {"op":"sum","args":[{"var":"data.order.lines"},
                  {"op":"mul","args":[{"var":"item.price"},{"var":"item.qty"}]}]},
                5000]})",
           parsed(R"({"order":{"lines":)" + lines + "}}"));
}
BENCHMARK(W2_SumOfOrderLines);

}  // namespace
}  // namespace pelg
