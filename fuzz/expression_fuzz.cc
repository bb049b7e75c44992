// evaluateNormalized on arbitrary expressions and data. The input is a JSON
// text: an object with `expr`, `env` (variables) and `functions`, as the
// engine's expression command takes them, or any other value as the
// expression alone. Variables nested more than 64 deep are dropped, as the
// engine refuses them before evaluating. The result must be a plain value
// that writes and reads back. The compiled form the program runs must give
// what the written-form interpreter gives: the same value or error text under
// the full budget, under a small one, and the same steps spent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/conformance_operators.h"
#include "engine/expression.h"
#include "values/evaluation_budget.h"
#include "values/json.h"
#include "values/normalize.h"
#include "values/value_ops.h"

#include "compare_forms.h"
#include "support.h"
#include "written_expression.h"

using namespace pelg;

namespace {

const Operators& operators() {
  static const Operators ops = conformanceOperators();
  return ops;
}

void compareForms(const Value& expr, const ObjectPtr& env, const ObjectPtr& functions, size_t size) {
  Scope scope;
  if (env) env->each([&scope](const std::string& name, const Value& v) { scope.Vars.set(name, v); });
  scope.Functions = functions;
  scope.Operators = &operators();
  int64_t full = evaluationSteps(Value::list({expr, env ? Value(env) : Value(), Value(functions)}));
  std::string difference = reference::differenceOf(expr, scope, full, static_cast<int64_t>(size % 8));
  if (!difference.empty()) fuzz::fatal("the compiled expression differs from the written one: " + difference);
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
    functions = input->asObjectPtr()->obj("functions");
    if (ConstObjectPtr given = parts.obj("env")) {
      env = Object::make();
      given->each([&](const std::string& name, const Value& v) {
        if (!tooDeep(v, kMaxValueDepth)) env->Set(name, v);
      });
    }
  }

  compareForms(expr, env, functions, size);
  auto result = evaluateNormalized(expr, env, functions, &operators());
  auto written = reference::evaluateWrittenAlone(expr, env, functions, &operators());
  if (result.ok() != written.ok() || (!result.ok() && result.error().message() != written.error().message()) ||
      (result.ok() && writeJSON(*result) != writeJSON(*written))) {
    fuzz::fatal("the stand-alone expression differs from the written one");
  }
  if (!result) {
    if (result.error().find<EvalErrorDetail>() == nullptr) fuzz::fatal("an error that is no evaluation error");
    return 0;
  }
  if (result->kind() == Kind::Decimal) fuzz::fatal("the result is not plain");
  fuzz::checkRoundTrip(*result, "expression result");
  return 0;
}
