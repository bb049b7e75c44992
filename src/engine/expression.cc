#include "engine/expression.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/custom_operators.h"
#include "engine/operators.h"
#include "engine/step_arithmetic.h"
#include "engine/step_compare.h"
#include "engine/step_read.h"
#include "model/evaluation_budget.h"
#include "model/expression_depth.h"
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

[[noreturn]] void tooDeepExpression() {
  fail("expression nested more than " + std::to_string(kMaxExpressionDepth) + " deep");
}

[[noreturn]] void wrongCount(std::string_view name, const Arity& arity, size_t n) {
  std::string op(name);
  if (arity.min == arity.max) {
    fail(op + " takes " + std::to_string(arity.min) + " argument(s), got " + std::to_string(static_cast<int64_t>(n)));
  }
  if (arity.max < 0) fail(op + " takes at least " + std::to_string(arity.min) + " argument(s)");
  fail(op + " takes " + std::to_string(arity.min) + " to " + std::to_string(arity.max) + " arguments, got " +
       std::to_string(static_cast<int64_t>(n)));
}

// The end of the path segment that starts at p: the next "." or the path's
// end. Paths are short: a plain loop beats a library call here.
const char* segmentEnd(const char* p, const char* end) {
  while (p != end && *p != '.') ++p;
  return p;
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
  Value& back() { return at(size_ - 1); }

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

// The parts of a call node {op|fn: name, args: [...]}, members in either order.
struct CallForm {
  bool function = false;
  const std::string* name = nullptr;
  const List* args = nullptr;
};

bool callForm(const Object& o, CallForm& out) {
  Object::NameList names = o.names();
  if (names.size() != 2) return false;
  // The members are read by position: the names are already compared.
  constexpr std::string_view kArgs = "args";
  bool argsFirst = names[0] == kArgs;
  if (!argsFirst && names[1] != kArgs) return false;
  const std::string& head = argsFirst ? names[1] : names[0];
  const Value& args = o.valueAt(argsFirst ? 0 : 1);
  const Value& callee = o.valueAt(argsFirst ? 1 : 0);
  if (!args.isList() || !callee.isString()) return false;
  if (head == std::string_view("op")) {
    out.function = false;
  } else if (head == std::string_view("fn")) {
    out.function = true;
  } else {
    return false;
  }
  out.name = &callee.asString();
  out.args = args.asList().get();
  return true;
}

bool isInOperator(const BuiltinOperator* op) { return op->name.size() == 2 && op->name == "in"; }

bool containsValue(const Value& subject, std::span<const Value> items) {
  for (const Value& item : items) {
    if (equal(subject, item)) return true;
  }
  return false;
}

Value evNode(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int depth);

// A compiled node for an argument that is only read: a literal or a variable
// is read where it lies (no copy, no reference count touched); anything else
// is evaluated into owned, which must have room for it.
const Value& nodeRef(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int depth,
                     InlineValues& owned) {
  if (node.form != ExprNode::Form::Literal && node.form != ExprNode::Form::Var) {
    owned.push(evNode(plan, node, scope, depth));
    return owned.back();
  }
  if (depth > kMaxExpressionDepth) tooDeepExpression();
  spendSteps(1);
  return node.form == ExprNode::Form::Literal ? *node.expr : readVar(*plan, node, scope.vars);
}

// The argument nodes of a compiled call.
struct CompiledArgs {
  const CompiledExpression* plan;
  uint32_t first;
  uint32_t count;
  size_t size() const { return count; }
  const ExprNode& at(size_t i) const { return plan->nodes[first + i]; }
  Value eval(size_t i, const Scope& scope, int depth) const { return evNode(plan, at(i), scope, depth); }
  const Value& ref(size_t i, const Scope& scope, int depth, InlineValues& owned) const {
    return nodeRef(plan, at(i), scope, depth, owned);
  }
  std::optional<CompiledArgs> listCall(size_t i) const {
    const ExprNode& node = at(i);
    if (node.form != ExprNode::Form::Call || node.text != std::string_view("list")) return std::nullopt;
    return CompiledArgs{plan, node.first, node.count};
  }
  Arguments lazy() const { return Arguments(this, count, &evaluateArgument); }
  static Value evaluateArgument(const void* self, size_t i, const Scope& scope, int depth) {
    return static_cast<const CompiledArgs*>(self)->eval(i, scope, depth);
  }
};

// in over a list call, the usual way to write a fixed set: the call's elements
// are evaluated exactly as evaluating the call would (the same depth checks,
// steps and order) and then compared where they lie, without gathering them
// into a new list first.
template <class Args>
Value inOverListCall(const Args& args, const Args& elements, const Scope& scope, int argDepth) {
  InlineValues ownedSubject;
  const Value& subject = args.ref(0, scope, argDepth, ownedSubject);
  if (argDepth > kMaxExpressionDepth) tooDeepExpression();
  spendSteps(1);
  int elementDepth = argDepth + 1;
  size_t n = elements.size();
  if (n <= kInlineArguments) {
    InlineValues owned;
    const Value* items[kInlineArguments];
    for (size_t i = 0; i < n; ++i) items[i] = &elements.ref(i, scope, elementDepth, owned);
    for (size_t i = 0; i < n; ++i) {
      if (equal(subject, *items[i])) return Value::boolean(true);
    }
    return Value::boolean(false);
  }
  std::vector<Value> values;
  values.reserve(n);
  for (size_t i = 0; i < n; ++i) values.push_back(elements.eval(i, scope, elementDepth));
  return Value::boolean(containsValue(subject, values));
}

// The call of a built-in or custom operator: the arity check, then its arguments evaluated as the operator takes them.
template <class Args>
Value callWith(const BuiltinOperator* op, std::string_view name, const Args& args, const Scope& scope, int depth) {
  size_t n = args.size();
  if (op != nullptr && op->arity != nullptr) {
    const Arity& arity = *op->arity;
    if (n < static_cast<size_t>(arity.min) || (arity.max >= 0 && n > static_cast<size_t>(arity.max))) {
      wrongCount(name, arity, n);
    }
  }
  int argDepth = depth + 1;
  if (op != nullptr && op->lazy != nullptr) return op->lazy(args.lazy(), scope, argDepth);
  if (op != nullptr && op->reading != nullptr) {
    if (n == 2 && isInOperator(op)) {
      if (std::optional<Args> elements = args.listCall(1)) return inOverListCall(args, *elements, scope, argDepth);
    }
    if (n <= kInlineArguments) {
      InlineValues owned;
      const Value* values[kInlineArguments];
      for (size_t i = 0; i < n; ++i) values[i] = &args.ref(i, scope, argDepth, owned);
      return op->reading(std::span<const Value* const>(values, n));
    }
    std::vector<Value> owned;
    owned.reserve(n);
    for (size_t i = 0; i < n; ++i) owned.push_back(args.eval(i, scope, argDepth));
    std::vector<const Value*> values;
    values.reserve(n);
    for (const Value& v : owned) values.push_back(&v);
    return op->reading(values);
  }
  if (n <= kInlineArguments) {
    InlineValues values;
    for (size_t i = 0; i < n; ++i) values.push(args.eval(i, scope, argDepth));
    return applyEager(op, name, values.span(), scope);
  }
  std::vector<Value> values;
  values.reserve(n);
  for (size_t i = 0; i < n; ++i) values.push_back(args.eval(i, scope, argDepth));
  return applyEager(op, name, values, scope);
}

// A comparison of two arguments.
int compareStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int argDepth) {
  const ExprNode& a = plan->nodes[node.first];
  const ExprNode& b = plan->nodes[node.first + 1];
  InlineValues owned;
  const Value& x = nodeRef(plan, a, scope, argDepth, owned);
  const Value& y = nodeRef(plan, b, scope, argDepth, owned);
  return compareNum(x, y);
}

bool isBoolStep(const ExprNode& node) { return node.givesBoolean; }

bool isBoolStepKind(ExprNode::Step step) {
  return step != ExprNode::Step::Generic && step != ExprNode::Step::Arithmetic &&
         step != ExprNode::Step::SumOfArithmetic;
}

// A comparison of a variable with a literal number (operands VarNumber or
// NumberVar) below the depth limit, its steps spent.
inline bool compareWithConstantStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope) {
  bool varFirst = node.operands == ExprNode::OperandShape::VarNumber;
  const ExprNode& var = plan->nodes[node.first + (varFirst ? 0 : 1)];
  const Value& literal = *plan->nodes[node.first + (varFirst ? 1 : 0)].expr;
  const Value& x = readVar(*plan, var, scope.vars);
  int c = compareWithNumber(x, node.number, literal);
  if (!varFirst) c = -c;
  switch (node.step) {
    case ExprNode::Step::Lt:
      return c < 0;
    case ExprNode::Step::Lte:
      return c <= 0;
    case ExprNode::Step::Gt:
      return c > 0;
    default:
      return c >= 0;
  }
}

bool readsConstant(const ExprNode& node) {
  return node.operands == ExprNode::OperandShape::VarNumber || node.operands == ExprNode::OperandShape::NumberVar;
}

bool boolStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int argDepth);

// A step that gives a boolean (isBoolStep) evaluated at depth, its own check
// and step included. Where the depth limit cannot be reached inside it, the
// steps of a comparison that only reads are spent at once.
bool evBool(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int depth) {
  if (depth > kMaxExpressionDepth) tooDeepExpression();
  if (depth < kMaxExpressionDepth) {
    switch (node.operands) {
      case ExprNode::OperandShape::VarNumber:
      case ExprNode::OperandShape::NumberVar:
        spendSteps(3);  // the call, and its two arguments read
        return compareWithConstantStep(plan, node, scope);
      case ExprNode::OperandShape::VarTexts:
        if (depth + 1 < kMaxExpressionDepth) {
          const ExprNode& list = plan->nodes[node.first + 1];
          // The call, its subject, the list call and its elements, then the comparisons.
          int64_t cost = 3 + list.count;
          bool found = inTexts(readVar(*plan, plan->nodes[node.first], scope.vars), plan->nodes.data() + list.first,
                               list.count, cost);
          spendSteps(cost);
          return found;
        }
        break;
      default:
        break;
    }
  }
  spendSteps(1);
  return boolStep(plan, node, scope, depth + 1);
}

// An argument that must be a boolean: a step giving one is asked for it directly.
bool booleanArgument(const CompiledExpression* plan, const ExprNode& arg, const Scope& scope, int argDepth) {
  if (isBoolStep(arg)) return evBool(plan, arg, scope, argDepth);
  InlineValues owned;
  return boolean(nodeRef(plan, arg, scope, argDepth, owned));
}

// and / or: the arguments in order until one decides; each must be a boolean.
bool logicStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int argDepth, bool decider) {
  for (uint32_t i = 0; i < node.count; ++i) {
    const ExprNode& arg = plan->nodes[node.first + i];
    bool value;
    if (readsConstant(arg) && argDepth < kMaxExpressionDepth) {
      spendSteps(3);  // as evBool spends them
      value = compareWithConstantStep(plan, arg, scope);
    } else if (arg.operands == ExprNode::OperandShape::VarTexts && argDepth + 1 < kMaxExpressionDepth) {
      const ExprNode& list = plan->nodes[arg.first + 1];
      int64_t cost = 3 + list.count;  // as evBool spends them
      value = inTexts(readVar(*plan, plan->nodes[arg.first], scope.vars), plan->nodes.data() + list.first, list.count,
                      cost);
      spendSteps(cost);
    } else {
      value = booleanArgument(plan, arg, scope, argDepth);
    }
    if (value == decider) return decider;
  }
  return !decider;
}

// eq / ne: both arguments, in order, then compared.
bool equalStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int argDepth) {
  InlineValues owned;
  const Value& x = nodeRef(plan, plan->nodes[node.first], scope, argDepth, owned);
  const Value& y = nodeRef(plan, plan->nodes[node.first + 1], scope, argDepth, owned);
  return equal(x, y);
}

bool inConstantsStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int argDepth);

// The value of a step that gives a boolean (isBoolStep), its own depth and step already seen to.
bool boolStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int argDepth) {
  switch (node.step) {
    case ExprNode::Step::Lt:
      return compareStep(plan, node, scope, argDepth) < 0;
    case ExprNode::Step::Lte:
      return compareStep(plan, node, scope, argDepth) <= 0;
    case ExprNode::Step::Gt:
      return compareStep(plan, node, scope, argDepth) > 0;
    case ExprNode::Step::Gte:
      return compareStep(plan, node, scope, argDepth) >= 0;
    case ExprNode::Step::And:
      return logicStep(plan, node, scope, argDepth, false);
    case ExprNode::Step::Or:
      return logicStep(plan, node, scope, argDepth, true);
    case ExprNode::Step::InConstants:
      return inConstantsStep(plan, node, scope, argDepth);
    case ExprNode::Step::Not:
      return !booleanArgument(plan, plan->nodes[node.first], scope, argDepth);
    case ExprNode::Step::Eq:
      return equalStep(plan, node, scope, argDepth);
    default:
      return !equalStep(plan, node, scope, argDepth);
  }
}

// in over a list call of literals only: inOverListCall without evaluating the
// literals one by one (their steps are spent at once, where the first would be).
bool inConstantsStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int argDepth) {
  InlineValues ownedSubject;
  const Value& subject = nodeRef(plan, plan->nodes[node.first], scope, argDepth, ownedSubject);
  const ExprNode& list = plan->nodes[node.first + 1];
  if (argDepth > kMaxExpressionDepth) tooDeepExpression();
  spendSteps(1);
  if (list.count == 0) return false;
  if (argDepth + 1 > kMaxExpressionDepth) tooDeepExpression();
  spendSteps(list.count);
  for (uint32_t i = 0; i < list.count; ++i) {
    if (equal(subject, *plan->nodes[list.first + i].expr)) return true;
  }
  return false;
}

// An argument of an arithmetic step: a literal or a variable, with item read
// as the element when one is given.
const Value& readArgument(const CompiledExpression* plan, const ExprNode& arg, const Scope& scope,
                          const Value* item) {
  if (arg.form == ExprNode::Form::Literal) return *arg.expr;
  return item != nullptr ? readVarWithItem(*plan, arg, scope.vars, *item) : readVar(*plan, arg, scope.vars);
}

// An Arithmetic step at argDepth below the depth limit, its own step spent:
// its two arguments read (their steps spent) and computed.
Decimal arithmeticStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, const Value* item) {
  const Value& a = readArgument(plan, plan->nodes[node.first], scope, item);
  const Value& b = readArgument(plan, plan->nodes[node.first + 1], scope, item);
  return arithmeticOf(node.arithmetic, a, b);
}

// An argument of the Arithmetic step of a sum: a value that is the same for
// every element (a literal, a variable of another root), read once, or a path
// from the element.
struct ElementArgument {
  const Value* fixed = nullptr;
  const PathSegment* segments = nullptr;
  uint32_t count = 0;

  ElementArgument(const CompiledExpression* plan, const ExprNode& arg, const Scope& scope) {
    if (arg.form == ExprNode::Form::Literal) {
      fixed = arg.expr;
    } else if (!arg.rooted || arg.root != Root::Item) {
      fixed = &readVar(*plan, arg, scope.vars);
    } else {
      segments = plan->segments.data() + arg.first;
      count = arg.count;
    }
  }
  const Value& read(const Value& element) const {
    return fixed != nullptr ? *fixed : readPath(element, segments, count);
  }
};

// sum over a list with an Arithmetic step per element, evaluated at depth
// (its own check done), when the element steps stay above the depth limit:
// the walk of the sum operator without a scope per element or a value per
// result. The list is read where it lies when it is a variable.
Value sumOfArithmeticStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int depth) {
  const ExprNode& subjectNode = plan->nodes[node.first];
  const ExprNode& body = plan->nodes[node.first + 1];
  Value owned;
  const Value* subject;
  if (subjectNode.form == ExprNode::Form::Var) {
    spendSteps(2);  // the call and its variable
    subject = &readVar(*plan, subjectNode, scope.vars);
  } else {
    spendSteps(1);
    owned = evNode(plan, subjectNode, scope, depth + 1);
    subject = &owned;
  }
  SumTotal total;
  if (subject->isNull()) return total.result();
  if (!subject->isList()) fail("sum expects a list");
  const ElementArgument a(plan, plan->nodes[body.first], scope);
  const ElementArgument b(plan, plan->nodes[body.first + 1], scope);
  for (const Value& element : *subject->asList()) {
    spendSteps(3);  // the element's call and its two arguments
    total.add(arithmeticOf(body.arithmetic, a.read(element), b.read(element)));
  }
  return total.result();
}

// A call carried out by the node itself (step not Generic), at depth, its depth checked.
Value evStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int depth) {
  if (isBoolStep(node)) return Value::boolean(evBool(plan, node, scope, depth));
  if (depth + 1 < kMaxExpressionDepth) {
    if (node.step == ExprNode::Step::SumOfArithmetic) return sumOfArithmeticStep(plan, node, scope, depth);
    spendSteps(3);  // the call and its two arguments
    return Value(arithmeticStep(plan, node, scope, nullptr));
  }
  spendSteps(1);
  return callWith(node.op, node.text, CompiledArgs{plan, node.first, node.count}, scope, depth);
}

// A call of a ruleset function: the definition, the count of arguments and
// the nesting checked in that order, then the arguments evaluated in the
// caller's scope and bound to `arg` in a scope of the function's own.
Value callFunction(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int depth) {
  const CompiledFunction* function = node.function;
  if (!node.bound) function = scope.functionTable != nullptr ? scope.functionTable->find(node.text) : nullptr;
  if (function == nullptr) fail("unknown function " + std::string(node.text));
  if (function->params.size() != node.count) {
    fail("function " + std::string(node.text) + " takes " + std::to_string(function->params.size()) +
         " argument(s), got " + std::to_string(node.count));
  }
  if (scope.depth + 1 > kMaxFunctionNesting) fail("function calls nested too deeply");

  ObjectPtr bound = Object::make();
  bound->reserve(node.count);
  for (uint32_t i = 0; i < node.count; ++i) {
    Value v = evNode(plan, plan->nodes[node.first + i], scope, depth + 1);
    bound->Set(function->params[i], std::move(v));
  }
  // The function sees the caller's request roots, shared, and its own `arg`:
  // `item`, `value` and `field` are not passed on.
  Scope inner;
  inner.vars = scope.vars.nested();
  inner.vars.set(Root::Arg, Value(std::move(bound)));
  inner.functions = scope.functions;
  inner.functionTable = scope.functionTable;
  inner.operators = scope.operators;
  inner.depth = scope.depth + 1;
  return evNode(&function->body, function->body.nodes[0], inner, depth + 1);
}

// Evaluates the node found at depth.
Value evNode(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int depth) {
  if (depth > kMaxExpressionDepth) tooDeepExpression();
  if (node.step != ExprNode::Step::Generic) return evStep(plan, node, scope, depth);
  spendSteps(1);
  switch (node.form) {
    case ExprNode::Form::Literal:
      return *node.expr;
    case ExprNode::Form::Var:
      return readVar(*plan, node, scope.vars);
    case ExprNode::Form::Call:
      break;
    case ExprNode::Form::Function:
      return callFunction(plan, node, scope, depth);
    case ExprNode::Form::Invalid:
      fail(std::string(kNotExpression));
    case ExprNode::Form::TooDeep:
      // Compiling stops one level below the depth limit, so a node below that
      // is always reached too deep; the check above has failed already.
      tooDeepExpression();
  }
  return callWith(node.op, node.text, CompiledArgs{plan, node.first, node.count}, scope, depth);
}

// Splits a variable path into its root and the segments after it, as lookupRef reads it.
void compilePath(CompiledExpression& plan, ExprNode& node, std::string_view path) {
  const char* end = path.data() + path.size();
  const char* dot = segmentEnd(path.data(), end);
  std::optional<Root> root = rootOf(std::string_view(path.data(), static_cast<size_t>(dot - path.data())));
  node.rooted = root.has_value();
  if (!root) return;
  node.root = *root;
  node.first = static_cast<uint32_t>(plan.segments.size());
  while (dot != end) {
    const char* start = dot + 1;
    dot = segmentEnd(start, end);
    PathSegment segment;
    segment.name = std::string_view(start, static_cast<size_t>(dot - start));
    segment.isIndex = listIndex(segment.name, segment.index);
    step_read::nameWords(segment.name, segment.head, segment.tail);
    plan.segments.push_back(segment);
  }
  node.count = static_cast<uint32_t>(plan.segments.size() - node.first);
}

bool arityFits(const BuiltinOperator* op, size_t n) {
  if (op->arity == nullptr) return true;
  return n >= static_cast<size_t>(op->arity->min) && (op->arity->max < 0 || n <= static_cast<size_t>(op->arity->max));
}

bool isReadArgument(const ExprNode& node) {
  return node.form == ExprNode::Form::Literal || node.form == ExprNode::Form::Var;
}

// A literal number with a short form, decoded into out.
bool shortNumberLiteral(const ExprNode& node, ShortNumber& out) {
  if (node.form != ExprNode::Form::Literal || !node.expr->isNumberText()) return false;
  const ShortNumber* s = node.expr->shortNumber();
  if (s == nullptr) return false;
  out = *s;
  return true;
}

// For a comparison, the shape of its two arguments that the step reads directly.
void compareOperands(const CompiledExpression& plan, ExprNode& node) {
  const ExprNode& a = plan.nodes[node.first];
  const ExprNode& b = plan.nodes[node.first + 1];
  if (a.form == ExprNode::Form::Var && shortNumberLiteral(b, node.number)) {
    node.operands = ExprNode::OperandShape::VarNumber;
  } else if (b.form == ExprNode::Form::Var && shortNumberLiteral(a, node.number)) {
    node.operands = ExprNode::OperandShape::NumberVar;
  }
}

// The step of in over a list call; Generic when the list holds anything but literals.
ExprNode::Step inStep(const CompiledExpression& plan, ExprNode& node) {
  const ExprNode& list = plan.nodes[node.first + 1];
  if (list.form != ExprNode::Form::Call || list.text != std::string_view("list")) return ExprNode::Step::Generic;
  bool texts = true;
  for (uint32_t i = 0; i < list.count; ++i) {
    const ExprNode& item = plan.nodes[list.first + i];
    if (item.form != ExprNode::Form::Literal) return ExprNode::Step::Generic;
    texts = texts && item.expr->isString();
  }
  if (texts && plan.nodes[node.first].form == ExprNode::Form::Var) node.operands = ExprNode::OperandShape::VarTexts;
  return ExprNode::Step::InConstants;
}

// The step a compiled call carries out itself, or Generic; fills in what the
// step reads of its arguments.
ExprNode::Step stepOf(const CompiledExpression& plan, ExprNode& node) {
  if (node.op == nullptr || !arityFits(node.op, node.count)) return ExprNode::Step::Generic;
  std::string_view name = node.op->name;
  if (node.count == 2 && node.op->reading != nullptr) {
    ExprNode::Step comparison = ExprNode::Step::Generic;
    if (name == "lt") comparison = ExprNode::Step::Lt;
    if (name == "lte") comparison = ExprNode::Step::Lte;
    if (name == "gt") comparison = ExprNode::Step::Gt;
    if (name == "gte") comparison = ExprNode::Step::Gte;
    if (comparison != ExprNode::Step::Generic) {
      compareOperands(plan, node);
      return comparison;
    }
    if (name == "eq") return ExprNode::Step::Eq;
    if (name == "ne") return ExprNode::Step::Ne;
    if (isInOperator(node.op)) return inStep(plan, node);
    bool reads = isReadArgument(plan.nodes[node.first]) && isReadArgument(plan.nodes[node.first + 1]);
    if (reads && (name == "add" || name == "sub" || name == "mul")) {
      node.arithmetic = name == "add"   ? ExprNode::ArithmeticKind::Add
                        : name == "sub" ? ExprNode::ArithmeticKind::Sub
                                        : ExprNode::ArithmeticKind::Mul;
      return ExprNode::Step::Arithmetic;
    }
  }
  if (node.count == 1 && node.op->reading != nullptr && name == "not") return ExprNode::Step::Not;
  if (node.op->lazy != nullptr) {
    if (name == "and") return ExprNode::Step::And;
    if (name == "or") return ExprNode::Step::Or;
    if (name == "sum" && node.count == 2 && plan.nodes[node.first + 1].step == ExprNode::Step::Arithmetic) {
      return ExprNode::Step::SumOfArithmetic;
    }
  }
  return ExprNode::Step::Generic;
}

// Compiles expr, found at depth (counted from the compiled expression's own
// root), into nodes[at], its arguments after the nodes there are. An
// expression evaluated at depth d is reached at d or deeper, so below the
// depth limit nothing is compiled: compiling never nests deeper than
// evaluating may.
void compileInto(CompiledExpression& plan, size_t at, const Value& expr, int depth, const FunctionTable* functions) {
  std::vector<ExprNode>& nodes = plan.nodes;
  ExprNode node;
  node.expr = &expr;
  if (expr.kind() < Kind::List) {
    node.form = ExprNode::Form::Literal;
  } else if (depth > kMaxExpressionDepth) {
    node.form = ExprNode::Form::TooDeep;
  } else if (expr.isObject()) {
    const Object& o = expr.asObject();
    CallForm call;
    if (o.Len() == 1) {
      if (o.names()[0] == std::string_view("var") && o.valueAt(0).isString()) {
        node.form = ExprNode::Form::Var;
        node.text = o.valueAt(0).asString();
        compilePath(plan, node, node.text);
      }
    } else if (callForm(o, call) && call.args->size() <= UINT32_MAX &&
               nodes.size() + call.args->size() <= UINT32_MAX) {
      node.text = *call.name;
      node.first = static_cast<uint32_t>(nodes.size());
      node.count = static_cast<uint32_t>(call.args->size());
      if (call.function) {
        node.form = ExprNode::Form::Function;
        node.bound = functions != nullptr;
        if (functions != nullptr) node.function = functions->find(node.text);
      } else {
        node.form = ExprNode::Form::Call;
        node.op = findOperator(*call.name);
      }
      nodes.resize(nodes.size() + call.args->size());
      for (size_t i = 0; i < call.args->size(); ++i) {
        compileInto(plan, node.first + i, (*call.args)[i], depth + 1, functions);
      }
      if (node.form == ExprNode::Form::Call) {
        node.step = stepOf(plan, node);
        node.givesBoolean = isBoolStepKind(node.step);
      }
    }
  }
  plan.nodes[at] = node;
}

// Whether the scope's functions are compiled (or it has none).
bool functionsReady(const Scope& scope) {
  return !scope.functions || (scope.functionTable != nullptr && scope.functionTable->source() == scope.functions);
}

// Evaluates the compiled expression (or, when it is empty, expr compiled now)
// at depth in a copy of the scope whose functions are compiled for this
// evaluation alone: a scope built by hand with a functions Object.
[[gnu::noinline]] Value evWithOwnFunctions(const CompiledExpression* compiled, const Value& expr, const Scope& scope,
                                           int depth) {
  FunctionTable table(scope.functions);
  Scope ready = scope;
  ready.functionTable = &table;
  if (compiled != nullptr) return evNode(compiled, compiled->nodes[0], ready, depth);
  CompiledExpression own = compileExpression(expr, &table);
  return evNode(&own, own.nodes[0], ready, depth);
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

const Value& nullValue() { return kNull; }

void arithmeticOverflowed(ExprNode::ArithmeticKind kind) {
  switch (kind) {
    case ExprNode::ArithmeticKind::Add:
      fail("add overflowed");
    case ExprNode::ArithmeticKind::Sub:
      fail("sub overflowed");
    case ExprNode::ArithmeticKind::Mul:
      break;
  }
  fail("mul overflowed");
}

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

const Value& lookupRef(std::string_view path, const Variables& vars) {
  const char* end = path.data() + path.size();
  const char* dot = segmentEnd(path.data(), end);
  std::optional<Root> root = rootOf(std::string_view(path.data(), static_cast<size_t>(dot - path.data())));
  if (!root) return kNull;
  const Value* current = &vars.get(*root);
  while (dot != end) {
    const char* start = dot + 1;
    dot = segmentEnd(start, end);
    std::string_view segment(start, static_cast<size_t>(dot - start));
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

FunctionTable::FunctionTable(ObjectPtr functions) : source_(std::move(functions)) {
  if (!source_) return;
  const Object& all = *source_;
  // Every function is known before any body is compiled, so that calls
  // between them (in either direction) resolve; positions never move after.
  functions_.reserve(all.Len());
  for (size_t i = 0; i < all.Len(); ++i) {
    const Value& definition = all.valueAt(i);
    if (!definition.isObject()) continue;
    const Object& d = definition.asObject();
    const Value* params = d.Get("params");
    if (params == nullptr || !params->isList() || d.Get("body") == nullptr) continue;
    CompiledFunction& function = functions_.emplace_back();
    function.name = all.names()[i];
    for (const Value& name : *params->asList()) {
      function.params.push_back(name.isString() ? std::string_view(name.asString()) : std::string_view());
    }
    sorted_.emplace_back(function.name, functions_.size() - 1);
  }
  std::sort(sorted_.begin(), sorted_.end());
  for (CompiledFunction& function : functions_) {
    const Value& body = *source_->Get(function.name)->asObject().Get("body");
    function.body.nodes.resize(1);
    compileInto(function.body, 0, body, 1, this);
  }
}

const CompiledFunction* FunctionTable::find(std::string_view name) const {
  auto found = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                                [](const std::pair<std::string_view, size_t>& entry, std::string_view n) {
                                  return entry.first < n;
                                });
  if (found == sorted_.end() || found->first != name) return nullptr;
  return &functions_[found->second];
}

CompiledExpression compileExpression(const Value& expr, const FunctionTable* functions) {
  CompiledExpression compiled;
  compiled.nodes.resize(1);
  compileInto(compiled, 0, expr, 1, functions);
  return compiled;
}

Value ev(const CompiledExpression& compiled, const Scope& scope) {
  if (!functionsReady(scope)) return evWithOwnFunctions(&compiled, Value(), scope, 1);
  const ExprNode& root = compiled.nodes[0];
  if (root.givesBoolean) return Value::boolean(evBool(&compiled, root, scope, 1));
  return evNode(&compiled, root, scope, 1);
}

Value evAt(const Value& expr, const Scope& scope, int depth) {
  if (!functionsReady(scope)) return evWithOwnFunctions(nullptr, expr, scope, depth);
  CompiledExpression compiled = compileExpression(expr, scope.functionTable);
  return evNode(&compiled, compiled.nodes[0], scope, depth);
}

bool tooDeep(const Value& value, int limit) { return tooDeepWithin(value, limit); }

Result<Value> evaluateNormalized(const Value& expr, const ObjectPtr& env, const ObjectPtr& functions,
                                 const Operators* operators) {
  FunctionTable table(functions);
  CompiledExpression compiled = compileExpression(expr, &table);
  Scope scope;
  if (env) env->each([&scope](const std::string& name, const Value& v) { scope.vars.set(name, v); });
  scope.functions = functions;
  scope.functionTable = &table;
  scope.operators = operators;
  EvaluationBudget budget(evaluationSteps(Value::list({expr, env ? Value(env) : Value(), Value(functions)})));
  Value result;
  std::optional<EvalError> error = tryEval([&] { result = plain(ev(compiled, scope)); });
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
  return evaluateNormalized(*e, env, fns, operators);
}

}  // namespace pelg
