// The interpreter on two typical rule conditions, read from the workload files
// that the side-by-side comparison in peers/ gives the JavaScript engines too:
// W1, a conjunction of comparisons and a membership test on one order;
// W2, the sum of price times quantity over 20 order lines against a limit.
// Each runs the workload's own number of iterations (1,000,000). F1 is a
// condition that calls a ruleset function twice, compiled with the functions
// as a manifest's rules are.
// PELG_PEER_WORKLOADS names another directory of workload files;
// PELG_BENCH_ITERATIONS sets another iteration count (for a profiler run).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "engine/expression.h"
#include "model/pattern.h"
#include "values/evaluation_budget.h"
#include "values/json.h"
#include "values/value_ops.h"

namespace pelg {
namespace {

struct Workload {
  Value Expression;
  Value Data;
  Value Expect;
  int64_t Iterations = 0;
  std::string Problem;  // why the workload could not be read; empty when it was
};

std::filesystem::path workloadDir() {
  if (const char* dir = std::getenv("PELG_PEER_WORKLOADS"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::path(__FILE__).parent_path() / "peers" / "workloads";
}

Workload readWorkload(const std::string& file) {
  Workload w;
  std::filesystem::path path = workloadDir() / file;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    w.Problem = "cannot read " + path.string();
    return w;
  }
  std::ostringstream text;
  text << in.rdbuf();
  Result<Value> parsed = ParseJSON(text.str());
  if (!parsed || !parsed->isObject()) {
    w.Problem = path.string() + ": " + (parsed ? std::string("not an object") : parsed.error().message());
    return w;
  }
  const Object& o = parsed->asObject();
  w.Expression = o.valueOrNull("expression");
  w.Data = o.valueOrNull("data");
  w.Expect = o.valueOrNull("expect");
  Value n = o.valueOrNull("iterations");
  if (n.isNumberText()) w.Iterations = std::atoll(n.asNumberText().c_str());
  if (w.Iterations <= 0) w.Problem = path.string() + ": 'iterations' must be a positive whole number";
  if (const char* n = std::getenv("PELG_BENCH_ITERATIONS"); n != nullptr && std::atoll(n) > 0) {
    w.Iterations = std::atoll(n);
  }
  return w;
}

void evaluate(benchmark::State& state, const Workload& w) {
  if (!w.Problem.empty()) {
    state.SkipWithError(w.Problem.c_str());
    for (auto _ : state) {
    }
    return;
  }
  Scope scope;
  scope.Vars.set(Root::Data, w.Data);
  // Compiled once, as the engine compiles a loaded rule's expressions.
  CompiledExpression compiled = compileExpression(w.Expression);
  for (auto _ : state) {
    Value result = evaluateExpression(compiled, scope);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
  Value check = evaluateExpression(compiled, scope);
  if (!equal(check, w.Expect) || !equal(evaluateExpression(w.Expression, scope), w.Expect)) {
    state.SkipWithError("the expression did not give the expected value");
  }
}

// Registered once the workload files are read, so each runs their iteration count.
const bool registered = [] {
  struct Entry {
    const char* Name;
    const char* File;
  };
  for (Entry e : {Entry{"W1_ConjunctionOfComparisons", "w1.json"}, Entry{"W2_SumOfOrderLines", "w2.json"}}) {
    Workload w = readWorkload(e.File);
    if (!w.Problem.empty()) std::cerr << e.Name << ": " << w.Problem << "\n";
    benchmark::internal::Benchmark* b =
        benchmark::RegisterBenchmark(e.Name, [w](benchmark::State& state) { evaluate(state, w); });
    if (w.Iterations > 0) b->Iterations(w.Iterations);
  }
  return true;
}();

// Two calls of a three-parameter ruleset function inside a conjunction.
void F1_RulesetFunctionCalls(benchmark::State& state) {
  Result<Value> functions = ParseJSON(R"({"within":{"params":["x","low","high"],"body":{"op":"and","args":[
      {"op":"gte","args":[{"var":"arg.x"},{"var":"arg.low"}]},{"op":"lte","args":[{"var":"arg.x"},{"var":"arg.high"}]}]}}})");
  Result<Value> expression = ParseJSON(R"({"op":"and","args":[
      {"fn":"within","args":[{"var":"data.amount"},0,10000]},{"fn":"within","args":[{"var":"data.lines"},1,50]}]})");
  Result<Value> data = ParseJSON(R"({"amount":1250.5,"lines":12})");
  if (!functions || !expression || !data) {
    state.SkipWithError("bad benchmark JSON");
    return;
  }
  FunctionTable table(functions->asObjectPtr());
  Scope scope;
  scope.Vars.set(Root::Data, *data);
  scope.Functions = functions->asObjectPtr();
  scope.FunctionTable = &table;
  CompiledExpression compiled = compileExpression(*expression, &table);
  for (auto _ : state) {
    Value result = evaluateExpression(compiled, scope);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
  if (!equal(evaluateExpression(compiled, scope), Value::boolean(true)))
    state.SkipWithError("the expression did not give true");
}
const bool functionCallsRegistered = [] {
  int64_t iterations = 1000000;
  if (const char* n = std::getenv("PELG_BENCH_ITERATIONS"); n != nullptr && std::atoll(n) > 0) iterations = std::atoll(n);
  benchmark::RegisterBenchmark("F1_RulesetFunctionCalls", F1_RulesetFunctionCalls)->Iterations(iterations);
  return true;
}();

// matches on a text of 10,000 characters, the longest subject it takes. M1: an
// anchored class, matched on the engine's fast tables. M2: three counted
// repeats that the engine can only walk once per instruction (about 0.5 s a
// match when it ran): refused by the budget before it starts.
void matchLongText(benchmark::State& state, const std::string& pattern, bool refused) {
  Result<Value> parsed = ParseJSON(R"({"op":"matches","args":[{"var":"data.s"},")" + pattern + R"("]})");
  if (!parsed) {
    state.SkipWithError("bad benchmark JSON");
    return;
  }
  std::map<std::string, Value> vars = {{"data", *ParseJSON(R"({"s":")" + std::string(10000, 'a') + R"("})")}};
  for (auto _ : state) {
    Result<Value> result = EvaluateExpression(*parsed, vars, Value(), nullptr);
    benchmark::DoNotOptimize(result);
  }
  if (EvaluateExpression(*parsed, vars, Value(), nullptr).ok() == refused) {
    state.SkipWithError(refused ? "the match was not refused" : "the match failed");
  }
}
void M1_MatchesAnOrdinaryPattern(benchmark::State& state) { matchLongText(state, "^[a-z]+$", false); }
void M2_MatchesASlowPatternIsRefused(benchmark::State& state) {
  matchLongText(state, "[a-z]{1,1000}[a-z]{1,1000}[a-z]{1,1000}@", true);
}
BENCHMARK(M1_MatchesAnOrdinaryPattern);
BENCHMARK(M2_MatchesASlowPatternIsRefused);

// What an evaluation is charged against what it takes: the steps one
// evaluation spends ("steps") and the time it takes for each of them
// ("time_per_step"), under a budget large enough for any of them. A budget
// bounds time as it should when the time per step is about the same whatever
// the steps are spent on. The patterns are the ruleset's own, as a rule's
// are, so that no compiling is charged.
void stepsAndTime(benchmark::State& state, const std::string& expression, const std::string& data,
                  const std::string& pattern = "") {
  Result<Value> parsed = ParseJSON(expression);
  Result<Value> subject = ParseJSON(data);
  if (!parsed || !subject) {
    state.SkipWithError("bad benchmark JSON");
    return;
  }
  PatternSet patterns;
  if (!pattern.empty()) patterns.add(pattern);
  PatternsInUse use(&patterns);
  std::map<std::string, Value> vars = {{"data", *subject}};
  int64_t steps = 0;
  for (auto _ : state) {
    // Opened here, the evaluation's own budget does nothing and this one goes on.
    EvaluationBudget budget(int64_t{1} << 50);
    const int64_t before = budget_detail::current.Left;
    Result<Value> result = EvaluateExpression(*parsed, vars, Value(), nullptr);
    steps = before - budget_detail::current.Left;
    if (!result) state.SkipWithError(result.error().message().c_str());
    benchmark::DoNotOptimize(result);
  }
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["time_per_step"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
std::string letters(size_t length, std::string_view alphabet) {
  std::string text;
  uint32_t seed = 1;
  for (size_t i = 0; i < length; ++i) {
    seed = seed * 1103515245u + 12345u;
    text += alphabet[(seed >> 16) % alphabet.size()];
  }
  return text;
}
// not matches(data.s, pattern) on a subject of the text.
void matchSteps(benchmark::State& state, const std::string& pattern, const std::string& text) {
  std::string written;
  for (char c : pattern) written += c == '\\' ? std::string("\\\\") : std::string(1, c);
  stepsAndTime(state, R"({"op":"not","args":[{"op":"matches","args":[{"var":"data.s"},")" + written + R"("]}]})",
               R"({"s":")" + text + R"("})", pattern);
}
void B1_NestedSome(benchmark::State& state) {
  std::string list;
  for (int i = 0; i < 300; ++i) list += (i > 0 ? "," : "") + std::to_string(i);
  stepsAndTime(state,
               R"({"op":"not","args":[{"op":"some","args":[{"var":"data.xs"},{"op":"some","args":[{"var":"data.xs"},)"
               R"({"op":"eq","args":[{"var":"item"},-1]}]}]}]})",
               R"({"xs":[)" + list + "]}");
}
void B2_MatchWithoutTables(benchmark::State& state) {
  matchSteps(state, "[ab]*a[ab]{" + std::to_string(state.range(0)) + "}q", letters(9999, "ab"));
}
void B3_MatchWithoutTablesOfManyLetters(benchmark::State& state) {
  matchSteps(state, "[a-z]{1,200}@", letters(9999, "abcdefghijklmnopqrstuvwxyz"));
}
void B4_MatchOnTables(benchmark::State& state) {
  matchSteps(state, "^[a-z0-9._%+-]+@[a-z0-9.-]+\\.[a-z]{2,24}$", letters(1000, "abcdefghijklmnopqrstuvwxyz0123456789._@"));
}
void B5_MatchOnTablesOfManyLetters(benchmark::State& state) {
  matchSteps(state, "[a-z]{1,100}@", letters(9999, "abcdefghijklmnopqrstuvwxyz"));
}
BENCHMARK(B1_NestedSome);
BENCHMARK(B2_MatchWithoutTables)->Arg(10)->Arg(20)->Arg(100)->Arg(900);
BENCHMARK(B3_MatchWithoutTablesOfManyLetters);
BENCHMARK(B4_MatchOnTables);
BENCHMARK(B5_MatchOnTablesOfManyLetters);

}  // namespace
}  // namespace pelg
