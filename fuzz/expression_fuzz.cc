// evaluateExpression on arbitrary expressions and data. The input is a JSON
// text: an object with `expr`, `env` (variables) and `functions`, as the
// engine's expression command takes them, or any other value as the
// expression alone. Variables nested more than 64 deep are dropped, as the
// engine refuses them before evaluating. The result must be a plain value
// that writes and reads back. The compiled form of the expression must give
// the same value or error as the written form, under the full budget and under
// a small one (so that both run out at the same step).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/conformance_operators.h"
#include "engine/expression.h"
#include "model/evaluation_budget.h"
#include "model/json.h"
#include "model/normalize.h"
#include "model/value_ops.h"
#include "support.h"

using namespace pelg;

namespace {

const Operators& operators() {
  static const Operators ops = ConformanceOperators();
  return ops;
}

// The plain result as compact JSON, or "error: " and the message.
std::string outcome(const Value& expr, const CompiledExpression* compiled, const Scope& scope, int64_t steps) {
  EvaluationBudget budget(steps);
  Value result;
  std::optional<EvalError> error =
      tryEval([&] { result = plain(compiled != nullptr ? ev(*compiled, scope) : ev(expr, scope)); });
  return error ? "error: " + error->Message : writeJSON(result);
}

void compareCompiled(const Value& expr, const ObjectPtr& env, const ObjectPtr& functions, size_t size) {
  Scope scope;
  if (env) env->each([&scope](const std::string& name, const Value& v) { scope.vars.set(name, v); });
  scope.functions = functions;
  scope.operators = &operators();
  CompiledExpression compiled = compileExpression(expr);
  int64_t full = evaluationSteps(Value::list({expr, env ? Value(env) : Value(), Value(functions)}));
  for (int64_t steps : {full, static_cast<int64_t>(size % 97)}) {
    if (outcome(expr, &compiled, scope, steps) != outcome(expr, nullptr, scope, steps)) {
      fuzz::fatal("the compiled expression differs from the written one");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)operators();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryBound bound(size);
  auto parsed = ParseJSON(fuzz::text(data, size));
  if (!parsed) return 0;
  // The engine brings requests into the model with normalize first.
  auto input = normalize(*parsed);
  if (!input) return 0;

  Value expr = *input;
  ObjectPtr env;
  ObjectPtr functions;
  if (input->isObject() && input->asObject().has("expr")) {
    const Object& parts = input->asObject();
    expr = parts.valueOrNull("expr");
    functions = parts.obj("functions");
    if (ObjectPtr given = parts.obj("env")) {
      env = Object::make();
      given->each([&](const std::string& name, const Value& v) {
        if (!tooDeep(v, kMaxValueDepth)) env->Set(name, v);
      });
    }
  }

  compareCompiled(expr, env, functions, size);
  auto result = evaluateExpression(expr, env, functions, &operators());
  if (!result) {
    if (result.error().find<EvalErrorDetail>() == nullptr) fuzz::fatal("an error that is no evaluation error");
    return 0;
  }
  if (result->kind() == Kind::Decimal) fuzz::fatal("the result is not plain");
  fuzz::checkRoundTrip(*result, "expression result");
  return 0;
}
