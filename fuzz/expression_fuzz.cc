// evaluateExpression on arbitrary expressions and data. The input is a JSON
// text: an object with `expr`, `env` (variables) and `functions`, as the
// engine's expression command takes them, or any other value as the
// expression alone. Variables nested more than 64 deep are dropped, as the
// engine refuses them before evaluating. The result must be a plain value
// that writes and reads back.

#include <cstddef>
#include <cstdint>

#include "engine/conformance_operators.h"
#include "engine/expression.h"
#include "model/json.h"
#include "model/normalize.h"
#include "support.h"

using namespace pelg;

namespace {

const Operators& operators() {
  static const Operators ops = ConformanceOperators();
  return ops;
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
    expr = parts.get("expr");
    functions = parts.obj("functions");
    if (ObjectPtr given = parts.obj("env")) {
      env = Object::make();
      given->each([&](const std::string& name, const Value& v) {
        if (!tooDeep(v, kMaxValueDepth)) env->Set(name, v);
      });
    }
  }

  auto result = evaluateExpression(expr, env, functions, &operators());
  if (!result) {
    if (result.error().find<EvalErrorDetail>() == nullptr) fuzz::fatal("an error that is no evaluation error");
    return 0;
  }
  if (result->kind() == Kind::Decimal) fuzz::fatal("the result is not plain");
  fuzz::checkRoundTrip(*result, "expression result");
  return 0;
}
