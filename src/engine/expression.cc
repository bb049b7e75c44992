#include "engine/expression.h"

#include <new>
#include <string>
#include <vector>

#include "engine/custom_operators.h"
#include "engine/operators.h"
#include "model/evaluation_budget.h"
#include "model/normalize.h"
#include "model/value_ops.h"

namespace pelg {
namespace {

const Value kNull;

constexpr std::string_view kNotExpression =
    "not an expression: expected a literal, {var}, {op, args} or {fn, args}";

// Eager operators of up to this many arguments evaluate them into a buffer on
// the stack; longer calls use the heap.
constexpr size_t kInlineArguments = 4;

std::string decimalText(int64_t n) { return std::to_string(n); }

[[noreturn]] void tooDeepExpression() {
  fail("expression nested more than " + decimalText(kMaxExpressionDepth) + " deep");
}

[[noreturn]] void wrongCount(std::string_view name, const Arity& arity, size_t n) {
  std::string op(name);
  if (arity.min == arity.max) {
    fail(op + " takes " + decimalText(arity.min) + " argument(s), got " + decimalText(static_cast<int64_t>(n)));
  }
  if (arity.max < 0) fail(op + " takes at least " + decimalText(arity.min) + " argument(s)");
  fail(op + " takes " + decimalText(arity.min) + " to " + decimalText(arity.max) + " arguments, got " +
       decimalText(static_cast<int64_t>(n)));
}

// A list index of a variable path: ASCII digits only, fitting a 64-bit integer.
bool listIndex(std::string_view segment, uint64_t& out) {
  if (segment.empty()) return false;
  uint64_t n = 0;
  for (char c : segment) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) return false;
    n = n * 10 + digit;
  }
  out = n;
  return true;
}

// Up to kInlineArguments values on the stack, constructed only as they come.
class InlineValues {
 public:
  InlineValues() = default;
  InlineValues(const InlineValues&) = delete;
  InlineValues& operator=(const InlineValues&) = delete;
  ~InlineValues() {
    for (size_t i = 0; i < size_; ++i) at(i).~Value();
  }
  void push(Value v) {
    new (&storage_[size_ * sizeof(Value)]) Value(std::move(v));
    ++size_;
  }
  std::span<Value> span() { return {size_ == 0 ? nullptr : &at(0), size_}; }

 private:
  Value& at(size_t i) { return *std::launder(reinterpret_cast<Value*>(&storage_[i * sizeof(Value)])); }
  alignas(Value) unsigned char storage_[kInlineArguments * sizeof(Value)];
  size_t size_ = 0;
};

Value applyEager(const BuiltinOperator* op, std::string_view name, std::span<Value> values, const Scope& scope) {
  if (op != nullptr) return op->eager(values);
  if (name.size() >= 2 && name[0] == 'x' && name[1] == '-') return callCustom(name, values, scope);
  fail("unknown operator " + std::string(name));
}

bool tooDeepWithin(const Value& value, int remaining) {
  switch (value.kind()) {
    case Kind::List:
      if (remaining <= 0) return true;
      for (const Value& item : *value.asList()) {
        if (tooDeepWithin(item, remaining - 1)) return true;
      }
      return false;
    case Kind::Object: {
      if (remaining <= 0) return true;
      bool deep = false;
      const Object& object = value.asObject();
      for (const std::string& name : object.names()) {
        if (tooDeepWithin(*object.Get(name), remaining - 1)) {
          deep = true;
          break;
        }
      }
      return deep;
    }
    default:
      return false;
  }
}

}  // namespace

std::optional<Root> rootOf(std::string_view name) {
  switch (name.size()) {
    case 3:
      if (name == "ctx") return Root::Ctx;
      if (name == "arg") return Root::Arg;
      break;
    case 4:
      if (name == "data") return Root::Data;
      if (name == "item") return Root::Item;
      break;
    case 5:
      if (name == "actor") return Root::Actor;
      if (name == "value") return Root::Value;
      if (name == "field") return Root::Field;
      break;
    case 6:
      if (name == "params") return Root::Params;
      break;
    case 8:
      if (name == "original") return Root::Original;
      break;
    default:
      break;
  }
  return std::nullopt;
}

void Variables::set(std::string_view name, Value value) {
  if (std::optional<Root> root = rootOf(name)) set(*root, std::move(value));
}

// The position of the next "." at or after from, or npos. Paths are short:
// a plain loop beats a library call here.
size_t nextDot(std::string_view path, size_t from) {
  for (size_t i = from; i < path.size(); ++i) {
    if (path[i] == '.') return i;
  }
  return std::string_view::npos;
}

const Value& lookupRef(std::string_view path, const Variables& vars) {
  size_t dot = nextDot(path, 0);
  std::optional<Root> root = rootOf(path.substr(0, dot));
  if (!root) return kNull;
  const Value* current = &vars.get(*root);
  while (dot != std::string_view::npos) {
    size_t start = dot + 1;
    dot = nextDot(path, start);
    std::string_view segment =
        dot == std::string_view::npos ? path.substr(start) : path.substr(start, dot - start);
    switch (current->kind()) {
      case Kind::Object: {
        const Value* member = current->asObject().Get(segment);
        if (member == nullptr) return kNull;
        current = member;
        break;
      }
      case Kind::List: {
        const List& items = *current->asList();
        uint64_t i = 0;
        if (!listIndex(segment, i) || i >= items.size()) return kNull;
        current = &items[i];
        break;
      }
      default:
        return kNull;
    }
  }
  return *current;
}

Value lookup(std::string_view path, const Variables& vars) { return lookupRef(path, vars); }

Value evAt(const Value& expr, const Scope& scope, int depth) {
  if (depth > kMaxExpressionDepth) tooDeepExpression();
  spendSteps(1);
  switch (expr.kind()) {
    case Kind::Null:
    case Kind::Bool:
    case Kind::String:
    case Kind::Number:
    case Kind::Decimal:
      return expr;
    case Kind::Object: {
      const Object& o = expr.asObject();
      const std::vector<std::string>& names = o.names();
      // The members are read by position: the names are already compared.
      if (names.size() == 1) {
        if (names[0] == std::string_view("var")) {
          const Value* var = &o.valueAt(0);
          if (var->isString()) return lookupRef(var->asString(), scope.vars);
        }
      } else if (names.size() == 2) {
        // {op|fn, args} in either member order.
        constexpr std::string_view kArgs = "args";
        bool argsFirst = names[0] == kArgs;
        std::string_view head = argsFirst ? names[1] : names[0];
        if (argsFirst || names[1] == kArgs) {
          const Value* args = &o.valueAt(argsFirst ? 0 : 1);
          const Value* callee = &o.valueAt(argsFirst ? 1 : 0);
          if (args->isList()) {
            if (head == std::string_view("fn")) {
              const Value* fn = callee;
              if (fn->isString()) return callFunction(fn->asString(), *args->asList(), scope, depth);
            } else if (head == std::string_view("op")) {
              const Value* op = callee;
              if (op->isString()) {
                const std::string& name = op->asString();
                return callOperator(findOperator(name), name, *args->asList(), scope, depth);
              }
            }
          }
        }
      }
      break;
    }
    default:
      break;
  }
  fail(std::string(kNotExpression));
}

Value callOperator(const BuiltinOperator* op, std::string_view name, const List& args, const Scope& scope,
                   int depth) {
  size_t n = args.size();
  if (op != nullptr && op->arity != nullptr) {
    const Arity& arity = *op->arity;
    if (n < static_cast<size_t>(arity.min) || (arity.max >= 0 && n > static_cast<size_t>(arity.max))) {
      wrongCount(name, arity, n);
    }
  }
  int argDepth = depth + 1;
  if (op != nullptr && op->lazy != nullptr) return op->lazy(args, scope, argDepth);
  if (n <= kInlineArguments) {
    InlineValues values;
    for (size_t i = 0; i < n; ++i) values.push(evAt(args[i], scope, argDepth));
    return applyEager(op, name, values.span(), scope);
  }
  std::vector<Value> values;
  values.reserve(n);
  for (const Value& arg : args) values.push_back(evAt(arg, scope, argDepth));
  return applyEager(op, name, values, scope);
}

Value callFunction(std::string_view name, const List& args, const Scope& scope, int depth) {
  const Value* definition = scope.functions ? scope.functions->Get(name) : nullptr;
  const Value* params = nullptr;
  const Value* body = nullptr;
  if (definition != nullptr && definition->isObject()) {
    const Object& d = definition->asObject();
    params = d.Get("params");
    body = d.Get("body");
  }
  if (params == nullptr || !params->isList() || body == nullptr) fail("unknown function " + std::string(name));
  const List& names = *params->asList();
  if (names.size() != args.size()) {
    fail("function " + std::string(name) + " takes " + decimalText(static_cast<int64_t>(names.size())) +
         " argument(s), got " + decimalText(static_cast<int64_t>(args.size())));
  }
  if (scope.depth + 1 > kMaxFunctionNesting) fail("function calls nested too deeply");

  ObjectPtr bound = Object::make();
  for (size_t i = 0; i < args.size(); ++i) {
    Value v = evAt(args[i], scope, depth + 1);
    bound->Set(names[i].isString() ? std::string_view(names[i].asString()) : std::string_view(), std::move(v));
  }
  Scope inner;
  inner.vars = scope.vars;
  inner.vars.set(Root::Item, Value());
  inner.vars.set(Root::Value, Value());
  inner.vars.set(Root::Field, Value());
  inner.vars.set(Root::Arg, Value(std::move(bound)));
  inner.functions = scope.functions;
  inner.operators = scope.operators;
  inner.depth = scope.depth + 1;
  return evAt(*body, inner, depth + 1);
}

bool tooDeep(const Value& value, int limit) { return tooDeepWithin(value, limit); }

Result<Value> evaluateExpression(const Value& expr, const ObjectPtr& env, const ObjectPtr& functions,
                                 const Operators* operators) {
  Scope scope;
  if (env) env->each([&scope](const std::string& name, const Value& v) { scope.vars.set(name, v); });
  scope.functions = functions;
  scope.operators = operators;
  EvaluationBudget budget(evaluationSteps(Value::list({expr, env ? Value(env) : Value(), Value(functions)})));
  Value result;
  std::optional<EvalError> error = tryEval([&] { result = plain(evAt(expr, scope, 1)); });
  if (error) return Error(std::move(error->Message), std::make_shared<EvalErrorDetail>());
  return result;
}

Result<Value> EvaluateExpression(const Value& expr, const std::map<std::string, Value>& vars,
                                 const Value& functions, const Operators* operators) {
  Result<Value> e = normalize(expr);
  if (!e) return e.error();
  Result<Value> v = normalize(vars);
  if (!v) return v.error();
  Result<Value> f = normalize(functions);
  if (!f) return f.error();
  ObjectPtr env = v->isObject() ? v->asObjectPtr() : nullptr;
  ObjectPtr fns = f->isObject() ? f->asObjectPtr() : nullptr;
  return evaluateExpression(*e, env, fns, operators);
}

}  // namespace pelg
