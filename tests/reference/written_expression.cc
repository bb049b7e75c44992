/*
 * Evaluates an expression by walking the value it is written as. Each call of evaluateWritten
 * checks the expression depth and spends one step. It then returns a literal as it is, looks up
 * {var: name} in the variables, or passes {op, args} to callOperator and {fn, args} to
 * callFunction; any other shape fails. Operators check their argument count first, then either
 * fetch arguments lazily through writtenArgument or receive all of them evaluated left to right.
 * evaluateWrittenAlone wraps one such call with a scope, a budget and the error conversion.
 */
#include "written_expression.h"

#include <optional>
#include <string>
#include <vector>

#include "engine/custom_operators.h"
#include "engine/operators.h"
#include "values/evaluation_budget.h"
#include "model/expression_depth.h"
#include "model/operator_table.h"
#include "values/value_ops.h"

namespace pelg::reference {
namespace {

std::string count(size_t n) { return std::to_string(n); }

// The callee and arguments of {op|fn: name, args: [...]}, members in either order.
struct Call {
  // True for {fn, ...} and false for {op, ...}; Name and Args point into the object given to
  // callOf and stay valid only while it lives.
  bool Function = false;
  const std::string* Name = nullptr;
  const List* Args = nullptr;
};

std::optional<Call> callOf(const Object& o) {
  // With args as one of exactly two members, at most one of op and fn can be the other, so the
  // order they are tried in never matters.
  if (o.Len() != 2) return std::nullopt;
  const Value* args = o.Get("args");
  if (args == nullptr || !args->isList()) return std::nullopt;
  for (const char* head : {"op", "fn"}) {
    const Value* callee = o.Get(head);
    if (callee != nullptr && callee->isString()) {
      return Call{head[0] == 'f', &callee->asString(), args->asList()};
    }
  }
  return std::nullopt;
}

// Evaluates argument i only when a lazy operator asks for it, so the operator decides which
// arguments run and spend steps.
Value writtenArgument(const void* source, size_t i, const Scope& scope, int depth) {
  return evaluateWritten((*static_cast<const List*>(source))[i], scope, depth);
}

void checkCount(const std::string& name, const Arity& arity, size_t n) {
  size_t min = static_cast<size_t>(arity.Min);
  // A negative Max means no upper bound. For Min 2, Max 2 and three arguments the message is
  // "takes 2 argument(s), got 3"; for Min 1, Max -1 and none it is "takes at least 1 argument(s)".
  if (n >= min && (arity.Max < 0 || n <= static_cast<size_t>(arity.Max))) return;
  if (arity.Min == arity.Max) fail(name + " takes " + count(min) + " argument(s), got " + count(n));
  if (arity.Max < 0) fail(name + " takes at least " + count(min) + " argument(s)");
  fail(name + " takes " + count(min) + " to " + count(static_cast<size_t>(arity.Max)) + " arguments, got " + count(n));
}

Value callOperator(const std::string& name, const List& args, const Scope& scope, int depth) {
  const BuiltinOperator* op = findOperator(name);
  // The count is checked before any argument is evaluated, so a wrong count spends no steps on
  // arguments.
  if (op != nullptr && op->Arity != nullptr) checkCount(name, *op->Arity, args.size());
  int argDepth = depth + 1;
  if (op != nullptr && op->Lazy != nullptr) return op->Lazy(Arguments(&args, args.size(), &writtenArgument), scope, argDepth);
  std::vector<Value> values;
  for (const Value& arg : args) values.push_back(evaluateWritten(arg, scope, argDepth));
  if (op != nullptr && op->Reading != nullptr) {
    std::vector<const Value*> read;
    for (const Value& v : values) read.push_back(&v);
    return op->Reading(read);
  }
  if (op != nullptr) return op->Eager(values);
  // A name the table does not know goes to the custom operators only when it begins with "x-",
  // with its arguments already evaluated.
  if (name.starts_with("x-")) return callCustom(name, values, scope);
  fail("unknown operator " + name);
}

Value callFunction(const std::string& name, const List& args, const Scope& scope, int depth) {
  const Value* definition = scope.Functions ? scope.Functions->Get(name) : nullptr;
  const Value* params = nullptr;
  const Value* body = nullptr;
  if (definition != nullptr && definition->isObject()) {
    params = definition->asObject().Get("params");
    body = definition->asObject().Get("body");
  }
  if (params == nullptr || !params->isList() || body == nullptr) fail("unknown function " + name);
  const List& names = *params->asList();
  if (names.size() != args.size()) {
    fail("function " + name + " takes " + count(names.size()) + " argument(s), got " + count(args.size()));
  }
  // scope.Depth counts nested function calls, kept apart from the expression depth passed along.
  if (scope.Depth + 1 > kMaxFunctionNesting) fail("function calls nested too deeply");
  ObjectPtr bound = Object::make();
  for (size_t i = 0; i < args.size(); ++i) {
    Value v = evaluateWritten(args[i], scope, depth + 1);
    bound->Set(names[i].isString() ? names[i].asString() : std::string(), std::move(v));
  }
  // The body sees the caller's variables, except item, value and field, which are cleared, and
  // arg, which holds the arguments by parameter name.
  Scope inner;
  inner.Vars = scope.Vars;
  inner.Vars.set(Root::Item, Value());
  inner.Vars.set(Root::Value, Value());
  inner.Vars.set(Root::Field, Value());
  inner.Vars.set(Root::Arg, Value(std::move(bound)));
  inner.Functions = scope.Functions;
  inner.Operators = scope.Operators;
  inner.Depth = scope.Depth + 1;
  return evaluateWritten(*body, inner, depth + 1);
}

}  // namespace

Value evaluateWritten(const Value& expr, const Scope& scope, int depth) {
  // The depth is checked before the step is spent.
  if (depth > kMaxExpressionDepth) fail("expression nested more than " + count(kMaxExpressionDepth) + " deep");
  spendSteps(1);
  if (!expr.isList() && !expr.isObject()) return expr;
  if (expr.isObject()) {
    const Object& o = expr.asObject();
    if (o.Len() == 1 && o.names()[0] == "var" && o.valueAt(0).isString()) return lookup(o.valueAt(0).asString(), scope.Vars);
    if (std::optional<Call> call = callOf(o)) {
      if (call->Function) return callFunction(*call->Name, *call->Args, scope, depth);
      return callOperator(*call->Name, *call->Args, scope, depth);
    }
  }
  fail("not an expression: expected a literal, {var}, {op, args} or {fn, args}");
}

Result<Value> evaluateWrittenAlone(const Value& expr, const ObjectPtr& env, const ObjectPtr& functions,
                                   const Operators* operators) {
  Scope scope;
  if (env) env->each([&scope](const std::string& name, const Value& v) { scope.Vars.set(name, v); });
  scope.Functions = functions;
  scope.Operators = operators;
  // The budget is computed from the expression, env (null when absent) and the functions together.
  EvaluationBudget budget(evaluationSteps(Value::list({expr, env ? Value(env) : Value(), Value(functions)})));
  Result<Value, EvalError> result = tryEval([&] { return plain(evaluateWritten(expr, scope, 1)); });
  if (!result) return Error(std::move(result.error().Message), std::make_shared<EvalErrorDetail>());
  return std::move(*result);
}

}  // namespace pelg::reference
