// and, or, not, if, coalesce. All but not evaluate their own arguments, so
// that only what decides the result is ever evaluated.

#include "engine/arguments.h"
#include "engine/operator_families.h"

namespace pelg {
namespace {

// Evaluates the arguments one by one and stops at the first that is not true, so the later ones
// are never evaluated; with no arguments it gives true.
Value andOp(const Arguments& args, const Scope& scope, int argDepth) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (!boolean(args.eval(i, scope, argDepth))) return Value::boolean(false);
  }
  return Value::boolean(true);
}

// Stops at the first true argument; with no arguments it gives false.
Value orOp(const Arguments& args, const Scope& scope, int argDepth) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (boolean(args.eval(i, scope, argDepth))) return Value::boolean(true);
  }
  return Value::boolean(false);
}

// A Reading operator gets its argument already evaluated, and only the first one is read.
Value notOp(std::span<const Value* const> args) { return Value::boolean(!boolean(*args[0])); }

// Only the chosen branch is evaluated: for if(true, a, b) argument 0 and then argument 1 are
// evaluated, and b never is.
Value ifOp(const Arguments& args, const Scope& scope, int argDepth) {
  bool condition = boolean(args.eval(0, scope, argDepth));
  return args.eval(condition ? 1 : 2, scope, argDepth);
}

// Gives the first non-null argument and evaluates none after it; it gives null when every argument
// is null or there are none.
Value coalesceOp(const Arguments& args, const Scope& scope, int argDepth) {
  for (size_t i = 0; i < args.size(); ++i) {
    Value v = args.eval(i, scope, argDepth);
    if (!v.isNull()) return v;
  }
  return Value();
}

const BuiltinOperator kLogic[] = {
    {.Name = "and", .Lazy = andOp},
    {.Name = "or", .Lazy = orOp},
    {.Name = "not", .Reading = notOp},
    {.Name = "if", .Lazy = ifOp},
    {.Name = "coalesce", .Lazy = coalesceOp},
};

}  // namespace

std::span<const BuiltinOperator> logicOperators() { return kLogic; }

}  // namespace pelg
