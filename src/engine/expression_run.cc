// Running a planned expression: each node evaluated against a scope, a
// node's own step carried out where planning gave it one, anything else through
// the general call of its operator; every failure an EvalError. Planning is
// expression_plan.cc.

#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/custom_operators.h"
#include "engine/expression.h"
#include "engine/expression_parts.h"
#include "engine/operators.h"
#include "engine/step_arithmetic.h"
#include "engine/step_compare.h"
#include "engine/step_read.h"
#include "values/evaluation_budget.h"
#include "model/expression_depth.h"
#include "values/normalize.h"
#include "values/show.h"
#include "values/value_ops.h"

namespace pelg {
namespace {

using expression_parts::isInOperator;
using expression_parts::listIndex;
using expression_parts::segmentEnd;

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
  if (arity.Min == arity.Max) {
    fail(op + " takes " + std::to_string(arity.Min) + " argument(s), got " + std::to_string(static_cast<int64_t>(n)));
  }
  if (arity.Max < 0) fail(op + " takes at least " + std::to_string(arity.Min) + " argument(s)");
  fail(op + " takes " + std::to_string(arity.Min) + " to " + std::to_string(arity.Max) + " arguments, got " +
       std::to_string(static_cast<int64_t>(n)));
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
  if (op != nullptr) return op->Eager(values);
  if (name.size() >= 2 && name[0] == 'x' && name[1] == '-') return callCustom(name, values, scope);
  fail("unknown operator " + std::string(name));
}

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
  if (node.Form != ExprNode::Form::Literal && node.Form != ExprNode::Form::Var) {
    owned.push(evNode(plan, node, scope, depth));
    return owned.back();
  }
  if (depth > kMaxExpressionDepth) tooDeepExpression();
  spendSteps(1);
  return node.Form == ExprNode::Form::Literal ? *node.Expr : readVar(*plan, node, scope.Vars);
}

// The argument nodes of a compiled call.
struct CompiledArgs {
  const CompiledExpression* Plan;
  uint32_t First;
  uint32_t Count;
  size_t size() const { return Count; }
  const ExprNode& at(size_t i) const { return Plan->Nodes[First + i]; }
  Value eval(size_t i, const Scope& scope, int depth) const { return evNode(Plan, at(i), scope, depth); }
  const Value& ref(size_t i, const Scope& scope, int depth, InlineValues& owned) const {
    return nodeRef(Plan, at(i), scope, depth, owned);
  }
  std::optional<CompiledArgs> listCall(size_t i) const {
    const ExprNode& node = at(i);
    if (node.Form != ExprNode::Form::Call || node.Text != std::string_view("list")) return std::nullopt;
    return CompiledArgs{Plan, node.First, node.Count};
  }
  Arguments lazy() const { return Arguments(this, Count, &evaluateArgument); }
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
  if (op != nullptr && op->Arity != nullptr) {
    const Arity& arity = *op->Arity;
    if (n < static_cast<size_t>(arity.Min) || (arity.Max >= 0 && n > static_cast<size_t>(arity.Max))) {
      wrongCount(name, arity, n);
    }
  }
  int argDepth = depth + 1;
  if (op != nullptr && op->Lazy != nullptr) return op->Lazy(args.lazy(), scope, argDepth);
  if (op != nullptr && op->Reading != nullptr) {
    if (n == 2 && isInOperator(op)) {
      if (std::optional<Args> elements = args.listCall(1)) return inOverListCall(args, *elements, scope, argDepth);
    }
    if (n <= kInlineArguments) {
      InlineValues owned;
      const Value* values[kInlineArguments];
      for (size_t i = 0; i < n; ++i) values[i] = &args.ref(i, scope, argDepth, owned);
      return op->Reading(std::span<const Value* const>(values, n));
    }
    std::vector<Value> owned;
    owned.reserve(n);
    for (size_t i = 0; i < n; ++i) owned.push_back(args.eval(i, scope, argDepth));
    std::vector<const Value*> values;
    values.reserve(n);
    for (const Value& v : owned) values.push_back(&v);
    return op->Reading(values);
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
  const ExprNode& a = plan->Nodes[node.First];
  const ExprNode& b = plan->Nodes[node.First + 1];
  InlineValues owned;
  const Value& x = nodeRef(plan, a, scope, argDepth, owned);
  const Value& y = nodeRef(plan, b, scope, argDepth, owned);
  return compareNum(x, y);
}

bool isBoolStep(const ExprNode& node) { return node.GivesBoolean; }


// A comparison of a variable with a literal number (operands VarNumber or
// NumberVar) below the depth limit, its steps spent.
inline bool compareWithConstantStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope) {
  bool varFirst = node.Operands == ExprNode::OperandShape::VarNumber;
  const ExprNode& var = plan->Nodes[node.First + (varFirst ? 0 : 1)];
  const Value& literal = *plan->Nodes[node.First + (varFirst ? 1 : 0)].Expr;
  const Value& x = readVar(*plan, var, scope.Vars);
  int c = compareWithNumber(x, node.Number, literal);
  if (!varFirst) c = -c;
  switch (node.Step) {
    case ExprNode::StepKind::Lt:
      return c < 0;
    case ExprNode::StepKind::Lte:
      return c <= 0;
    case ExprNode::StepKind::Gt:
      return c > 0;
    default:
      return c >= 0;
  }
}

bool boolStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int argDepth);

// The conditions that only read (a variable against a number literal,
// membership in literal strings), carried out at depth where the depth limit
// cannot be reached inside them, their steps spent at once; false leaves the
// node to the general path.
inline bool readingCondition(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int depth,
                             bool& value) {
  switch (node.Operands) {
    case ExprNode::OperandShape::VarNumber:
    case ExprNode::OperandShape::NumberVar:
      if (depth >= kMaxExpressionDepth) return false;
      spendSteps(3);  // the call, and its two arguments read
      value = compareWithConstantStep(plan, node, scope);
      return true;
    case ExprNode::OperandShape::VarTexts: {
      if (depth + 1 >= kMaxExpressionDepth) return false;
      const ExprNode& list = plan->Nodes[node.First + 1];
      // The call, its subject, the list call and its elements, then the comparisons.
      int64_t cost = 3 + list.Count;
      value = inTexts(readVar(*plan, plan->Nodes[node.First], scope.Vars), plan->Texts.data() + node.Texts, list.Count,
                      cost);
      spendSteps(cost);
      return true;
    }
    default:
      return false;
  }
}

// One condition of a fused And or Or tested on the value x its variable
// reads, as readingCondition carries it out: its steps are added to cost,
// and spent at once before the one thing that can raise (a value without a
// word-sized form compared as a number), so that running out happens exactly
// where it would have and wins over what follows.
[[gnu::always_inline]] inline bool fusedTest(const CompiledExpression* plan, const FusedCondition& condition,
                                             const Value& x, int64_t& cost) {
  if (condition.Test == FusedCondition::TestKind::InTexts) {
    // The call, its subject, the list call and its elements, then the comparisons.
    cost += 3 + condition.ItemCount;
    return inTexts(x, plan->Texts.data() + condition.Items, condition.ItemCount, cost);
  }
  cost += 3;  // the call, and its two arguments read
  int c;
  if (const ShortNumber* n = x.shortNumber()) {
    c = compareShort(*n, condition.Number);
  } else {
    spendSteps(cost);
    cost = 0;
    c = compareWithNumber(x, condition.Number, *condition.Literal);
  }
  switch (condition.Test) {
    case FusedCondition::TestKind::Lt:
      return c < 0;
    case FusedCondition::TestKind::Lte:
      return c <= 0;
    case FusedCondition::TestKind::Gt:
      return c > 0;
    default:
      return c >= 0;
  }
}

// The conditions of a fused And or Or from condition on, in order until one
// decides, each variable read from shared (the part of the path they share)
// or, when that is null, from its own root; cost holds the steps so far.
// Reading spends and raises nothing, so the steps are spent at once at the end.
[[gnu::noinline]] bool fusedConditions(const CompiledExpression* plan, const FusedLogic& fused, const Scope& scope,
                                       const Value* shared, int64_t cost, bool decider) {
  const PathSegment* segments = plan->Segments.data();
  const FusedCondition* condition = plan->Conditions.data() + fused.First;
  for (const FusedCondition* end = condition + fused.Count; condition != end; ++condition) {
    const Value* start = shared != nullptr     ? shared
                         : condition->Rooted ? &scope.Vars.get(condition->Root)
                                             : &nullValue();
    const Value& x = readPath(*start, segments + condition->First, condition->Count);
    if (fusedTest(plan, *condition, x, cost) == decider) {
      spendSteps(cost);
      return decider;
    }
  }
  spendSteps(cost);
  return !decider;
}

// A fused And or Or (decider false for and, true for or) at a depth where the
// limit cannot be reached inside it: its conditions in order until one
// decides, as logicStep and readingCondition carry them out, with the part of
// the path they share read once. Conditions that each read one member of an
// Object the shared part reaches (the fields of one entity) look at that
// Object once; any other shape goes through fusedConditions.
inline bool fusedLogic(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, bool decider) {
  const FusedLogic& fused = plan->Fused[node.Fused];
  if (!fused.SameRoot) return fusedConditions(plan, fused, scope, nullptr, 1, decider);
  const PathSegment* segments = plan->Segments.data();
  const Value* shared = &scope.Vars.get(fused.Root);
  for (uint32_t i = 0; i < fused.Shared; ++i) shared = &readMember(*shared, segments[fused.SharedFirst + i]);
  const Object* object = shared->objectIf();
  if (!fused.Members || object == nullptr) return fusedConditions(plan, fused, scope, shared, 1, decider);
  int64_t cost = 1;  // the call itself
  const FusedCondition* condition = plan->Conditions.data() + fused.First;
  for (const FusedCondition* end = condition + fused.Count; condition != end; ++condition) {
    const Value& x = objectMember(*object, segments[condition->First]);
    if (fusedTest(plan, *condition, x, cost) == decider) {
      spendSteps(cost);
      return decider;
    }
  }
  spendSteps(cost);
  return !decider;
}

// A step that gives a boolean (isBoolStep) evaluated at depth, its own check
// and step included. Where the depth limit cannot be reached inside it, the
// steps of a comparison that only reads are spent at once.
bool evBool(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int depth) {
  if (depth > kMaxExpressionDepth) tooDeepExpression();
  // A fused And or Or: its conditions reach at most two levels below it.
  if (node.Fused != ExprNode::kNotFused && depth + 2 < kMaxExpressionDepth) {
    return fusedLogic(plan, node, scope, node.Step == ExprNode::StepKind::Or);
  }
  bool value;
  if (readingCondition(plan, node, scope, depth, value)) return value;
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
  for (uint32_t i = 0; i < node.Count; ++i) {
    const ExprNode& arg = plan->Nodes[node.First + i];
    bool value;
    if (!readingCondition(plan, arg, scope, argDepth, value)) value = booleanArgument(plan, arg, scope, argDepth);
    if (value == decider) return decider;
  }
  return !decider;
}

// eq / ne: both arguments, in order, then compared.
bool equalStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int argDepth) {
  InlineValues owned;
  const Value& x = nodeRef(plan, plan->Nodes[node.First], scope, argDepth, owned);
  const Value& y = nodeRef(plan, plan->Nodes[node.First + 1], scope, argDepth, owned);
  return equal(x, y);
}

bool inConstantsStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int argDepth);

// The value of a step that gives a boolean (isBoolStep), its own depth and step already seen to.
bool boolStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int argDepth) {
  switch (node.Step) {
    case ExprNode::StepKind::Lt:
      return compareStep(plan, node, scope, argDepth) < 0;
    case ExprNode::StepKind::Lte:
      return compareStep(plan, node, scope, argDepth) <= 0;
    case ExprNode::StepKind::Gt:
      return compareStep(plan, node, scope, argDepth) > 0;
    case ExprNode::StepKind::Gte:
      return compareStep(plan, node, scope, argDepth) >= 0;
    case ExprNode::StepKind::And:
      return logicStep(plan, node, scope, argDepth, false);
    case ExprNode::StepKind::Or:
      return logicStep(plan, node, scope, argDepth, true);
    case ExprNode::StepKind::InConstants:
      return inConstantsStep(plan, node, scope, argDepth);
    case ExprNode::StepKind::Not:
      return !booleanArgument(plan, plan->Nodes[node.First], scope, argDepth);
    case ExprNode::StepKind::Eq:
      return equalStep(plan, node, scope, argDepth);
    default:
      return !equalStep(plan, node, scope, argDepth);
  }
}

// in over a list call of literals only: inOverListCall without evaluating the
// literals one by one (their steps are spent at once, where the first would be).
bool inConstantsStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int argDepth) {
  InlineValues ownedSubject;
  const Value& subject = nodeRef(plan, plan->Nodes[node.First], scope, argDepth, ownedSubject);
  const ExprNode& list = plan->Nodes[node.First + 1];
  if (argDepth > kMaxExpressionDepth) tooDeepExpression();
  spendSteps(1);
  if (list.Count == 0) return false;
  if (argDepth + 1 > kMaxExpressionDepth) tooDeepExpression();
  spendSteps(list.Count);
  for (uint32_t i = 0; i < list.Count; ++i) {
    if (equal(subject, *plan->Nodes[list.First + i].Expr)) return true;
  }
  return false;
}

// An argument of an arithmetic step: a literal or a variable, with item read
// as the element when one is given.
const Value& readArgument(const CompiledExpression* plan, const ExprNode& arg, const Scope& scope,
                          const Value* item) {
  if (arg.Form == ExprNode::Form::Literal) return *arg.Expr;
  return item != nullptr ? readVarWithItem(*plan, arg, scope.Vars, *item) : readVar(*plan, arg, scope.Vars);
}

// An Arithmetic step at argDepth below the depth limit, its own step spent:
// its two arguments read (their steps spent) and computed.
Decimal arithmeticStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, const Value* item) {
  const Value& a = readArgument(plan, plan->Nodes[node.First], scope, item);
  const Value& b = readArgument(plan, plan->Nodes[node.First + 1], scope, item);
  return arithmeticOf(node.Arithmetic, a, b);
}

// An argument of the Arithmetic step of a sum: a value that is the same for
// every element (a literal, a variable of another root), read once, or a path
// from the element.
struct ElementArgument {
  const Value* Fixed = nullptr;
  const PathSegment* Segments = nullptr;
  uint32_t Count = 0;

  ElementArgument(const CompiledExpression* plan, const ExprNode& arg, const Scope& scope) {
    if (arg.Form == ExprNode::Form::Literal) {
      Fixed = arg.Expr;
    } else if (!arg.Rooted || arg.Root != Root::Item) {
      Fixed = &readVar(*plan, arg, scope.Vars);
    } else {
      Segments = plan->Segments.data() + arg.First;
      Count = arg.Count;
    }
  }
  [[gnu::always_inline]] const Value& read(const Value& element) const {
    if (Fixed != nullptr) return *Fixed;
    // Most often the element's own member (item.price): read in place.
    return Count == 1 ? readMember(element, *Segments) : readPath(element, Segments, Count);
  }
};

// The list of a sum carried out by its node (its own check done): the call's
// step and its subject's, the subject read where it lies when it is a
// variable; null when it is null, and "sum expects a list" when it is no list.
const List* sumSubject(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int depth,
                       Value& owned) {
  const ExprNode& subjectNode = plan->Nodes[node.First];
  const Value* subject;
  if (subjectNode.Form == ExprNode::Form::Var) {
    spendSteps(2);  // the call and its variable
    subject = &readVar(*plan, subjectNode, scope.Vars);
  } else {
    spendSteps(1);
    owned = evNode(plan, subjectNode, scope, depth + 1);
    subject = &owned;
  }
  if (subject->isNull()) return nullptr;
  if (!subject->isList()) fail("sum expects a list");
  return subject->asList();
}

// sum over a list with a variable read per element, evaluated at depth (its
// own check done), when the element steps stay above the depth limit: the
// walk of the sum operator without a scope per element. As there, the first
// value that is no number (or the overflow) met in list order is raised once
// every element was read.
Value sumOfReadStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int depth) {
  Value owned;
  const List* items = sumSubject(plan, node, scope, depth, owned);
  SumTotal total;
  if (items == nullptr) return total.result();
  const ElementArgument body(plan, plan->Nodes[node.First + 1], scope);
  bool pending = false;
  std::string problem;
  for (const Value& element : *items) {
    spendSteps(1);  // the element's variable
    const Value& v = body.read(element);
    if (pending) continue;
    if (!v.isNum()) {
      pending = true;
      problem = "number expected, got " + show(v);
      continue;
    }
    total.add(expectNumber(v));
    if (total.overflowed()) {
      pending = true;
      problem = "sum overflowed";
    }
  }
  if (pending) fail(std::move(problem));
  return total.result();
}

// sum over a list with an Arithmetic step per element, evaluated at depth
// (its own check done), when the element steps stay above the depth limit:
// the walk of the sum operator without a scope per element or a value per
// result. The list is read where it lies when it is a variable.
Value sumOfArithmeticStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int depth) {
  const ExprNode& body = plan->Nodes[node.First + 1];
  Value owned;
  const List* items = sumSubject(plan, node, scope, depth, owned);
  SumTotal total;
  if (items == nullptr) return total.result();
  const ElementArgument a(plan, plan->Nodes[body.First], scope);
  const ElementArgument b(plan, plan->Nodes[body.First + 1], scope);
  for (const Value& element : *items) {
    spendSteps(3);  // the element's call and its two arguments
    total.add(arithmeticOf(body.Arithmetic, a.read(element), b.read(element)));
  }
  return total.result();
}

// all, some or none over a list with a comparison of a variable with a
// literal number per element, evaluated at depth (its own check done) when
// the element's comparison stays above the depth limit: the walk of the
// collection operator without a scope per element. As there, the subject is
// evaluated first, then every element is tested in order, each with its steps.
Value predicateStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int depth) {
  spendSteps(1);  // the call
  Value subject = evNode(plan, plan->Nodes[node.First], scope, depth + 1);
  size_t seen = 0;
  size_t truths = 0;
  if (!subject.isNull()) {
    if (!subject.isList()) fail(std::string(node.Op->Name) + " expects a list");
    const ExprNode& condition = plan->Nodes[node.First + 1];
    bool varFirst = condition.Operands == ExprNode::OperandShape::VarNumber;
    const ExprNode& var = plan->Nodes[condition.First + (varFirst ? 0 : 1)];
    const Value& literal = *plan->Nodes[condition.First + (varFirst ? 1 : 0)].Expr;
    for (const Value& element : *subject.asList()) {
      spendSteps(3);  // the comparison, and its two arguments read
      int c = compareWithNumber(readVarWithItem(*plan, var, scope.Vars, element), condition.Number, literal);
      if (!varFirst) c = -c;
      bool holds = condition.Step == ExprNode::StepKind::Lt    ? c < 0
                   : condition.Step == ExprNode::StepKind::Lte ? c <= 0
                   : condition.Step == ExprNode::StepKind::Gt  ? c > 0
                                                               : c >= 0;
      ++seen;
      if (holds) ++truths;
    }
  }
  switch (node.Step) {
    case ExprNode::StepKind::AllOf:
      return Value::boolean(truths == seen);
    case ExprNode::StepKind::SomeOf:
      return Value::boolean(truths > 0);
    default:
      return Value::boolean(truths == 0);
  }
}

// A call carried out by the node itself (step not Generic), at depth, its depth checked.
Value evStep(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int depth) {
  if (isBoolStep(node)) return Value::boolean(evBool(plan, node, scope, depth));
  if (depth + 1 < kMaxExpressionDepth) {
    if (node.Step == ExprNode::StepKind::SumOfArithmetic) return sumOfArithmeticStep(plan, node, scope, depth);
    if (node.Step == ExprNode::StepKind::SumOfRead) return sumOfReadStep(plan, node, scope, depth);
    if (node.Step == ExprNode::StepKind::AllOf || node.Step == ExprNode::StepKind::SomeOf ||
        node.Step == ExprNode::StepKind::NoneOf) {
      return predicateStep(plan, node, scope, depth);
    }
    if (node.Step == ExprNode::StepKind::If) {
      // The call, then its condition and the branch it picks, each one level below.
      spendSteps(1);
      const ExprNode& condition = plan->Nodes[node.First];
      bool picked = isBoolStep(condition) ? evBool(plan, condition, scope, depth + 1)
                                          : boolean(evNode(plan, condition, scope, depth + 1));
      return evNode(plan, plan->Nodes[node.First + (picked ? 1 : 2)], scope, depth + 1);
    }
    spendSteps(3);  // the call and its two arguments
    return Value(arithmeticStep(plan, node, scope, nullptr));
  }
  spendSteps(1);
  return callWith(node.Op, node.Text, CompiledArgs{plan, node.First, node.Count}, scope, depth);
}

// A call of a ruleset function: the definition, the count of arguments and
// the nesting checked in that order, then the arguments evaluated in the
// caller's scope and bound to `arg` in a scope of the function's own.
Value callFunction(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int depth) {
  const CompiledFunction* function = node.Function;
  if (!node.Bound) function = scope.FunctionTable != nullptr ? scope.FunctionTable->find(node.Text) : nullptr;
  if (function == nullptr) fail("unknown function " + std::string(node.Text));
  if (function->Params.size() != node.Count) {
    fail("function " + std::string(node.Text) + " takes " + std::to_string(function->Params.size()) +
         " argument(s), got " + std::to_string(node.Count));
  }
  if (scope.Depth + 1 > kMaxFunctionNesting) fail("function calls nested too deeply");

  ObjectPtr bound = Object::make();
  bound->reserve(node.Count);
  for (uint32_t i = 0; i < node.Count; ++i) {
    Value v = evNode(plan, plan->Nodes[node.First + i], scope, depth + 1);
    bound->Set(function->Params[i], std::move(v));
  }
  // The function sees the caller's request roots, shared, and its own `arg`:
  // `item`, `value` and `field` are not passed on.
  Scope inner;
  inner.Vars = scope.Vars.nested();
  inner.Vars.set(Root::Arg, Value(std::move(bound)));
  inner.Functions = scope.Functions;
  inner.FunctionTable = scope.FunctionTable;
  inner.Operators = scope.Operators;
  inner.Depth = scope.Depth + 1;
  return evNode(&function->Body, function->Body.Nodes[0], inner, depth + 1);
}

// Evaluates the node found at depth.
Value evNode(const CompiledExpression* plan, const ExprNode& node, const Scope& scope, int depth) {
  if (depth > kMaxExpressionDepth) tooDeepExpression();
  if (node.Step != ExprNode::StepKind::Generic) return evStep(plan, node, scope, depth);
  spendSteps(1);
  switch (node.Form) {
    case ExprNode::Form::Literal:
      return *node.Expr;
    case ExprNode::Form::Var:
      return readVar(*plan, node, scope.Vars);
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
  return callWith(node.Op, node.Text, CompiledArgs{plan, node.First, node.Count}, scope, depth);
}
// Whether the scope's functions are compiled (or it has none).
bool functionsReady(const Scope& scope) {
  return !scope.Functions || (scope.FunctionTable != nullptr && scope.FunctionTable->source() == scope.Functions);
}

// Evaluates the compiled expression (or, when it is empty, expr compiled now)
// at depth in a copy of the scope whose functions are compiled for this
// evaluation alone: a scope built by hand with a functions Object.
[[gnu::noinline]] Value evWithOwnFunctions(const CompiledExpression* compiled, const Value& expr, const Scope& scope,
                                           int depth) {
  FunctionTable table(scope.Functions);
  Scope ready = scope;
  ready.FunctionTable = &table;
  if (compiled != nullptr) return evNode(compiled, compiled->Nodes[0], ready, depth);
  CompiledExpression own = compileExpression(expr, &table);
  return evNode(&own, own.Nodes[0], ready, depth);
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
      value.asObject().each([&](const std::string&, const Value& member) {
        deep = deep || tooDeepWithin(member, remaining - 1);
      });
      return deep;
    }
    default:
      return false;
  }
}

}  // namespace

const Value& nullValue() { return kNull; }

const Value& objectMemberMoved(const Object& object, const PathSegment& segment) {
  step_read::SameName same{segment};
  size_t size = object.Len();
  if (size_t back = segment.FromEnd.get(); back != 0 && back <= size) {
    if (const Value* member = object.atPosition(size - back, segment.Name.size(), same)) {
      segment.Position.set(static_cast<uint32_t>(size - back));
      return *member;
    }
  }
  const Value* member = object.getHinted(segment.Name, segment.Position, same);
  if (member == nullptr) return kNull;
  // Found, the position is kept (an Object beyond 32 bits of members is always searched).
  if (size <= UINT32_MAX) segment.FromEnd.set(static_cast<uint32_t>(size - segment.Position.get()));
  return *member;
}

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

const Value& CompiledPointer::read(const Variables& vars) const {
  if (plan_.Nodes.empty()) return kNull;
  return readVar(plan_, plan_.Nodes.front(), vars);
}
const CompiledFunction* FunctionTable::find(std::string_view name) const {
  auto found = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                                [](const std::pair<std::string_view, size_t>& entry, std::string_view n) {
                                  return entry.first < n;
                                });
  if (found == sorted_.end() || found->first != name) return nullptr;
  return &functions_[found->second];
}
Value evaluateExpression(const CompiledExpression& compiled, const Scope& scope) {
  if (!functionsReady(scope)) return evWithOwnFunctions(&compiled, Value(), scope, 1);
  const ExprNode& root = compiled.Nodes[0];
  // At depth 1 a fused And or Or is carried out at once (as evBool would).
  if (root.Fused != ExprNode::kNotFused) {
    return Value::boolean(fusedLogic(&compiled, root, scope, root.Step == ExprNode::StepKind::Or));
  }
  if (root.GivesBoolean) return Value::boolean(evBool(&compiled, root, scope, 1));
  return evNode(&compiled, root, scope, 1);
}

bool evaluateCondition(const CompiledExpression& compiled, const Scope& scope) {
  if (!functionsReady(scope)) return boolean(evWithOwnFunctions(&compiled, Value(), scope, 1));
  const ExprNode& root = compiled.Nodes[0];
  if (root.Fused != ExprNode::kNotFused) return fusedLogic(&compiled, root, scope, root.Step == ExprNode::StepKind::Or);
  if (root.GivesBoolean) return evBool(&compiled, root, scope, 1);
  return boolean(evNode(&compiled, root, scope, 1));
}

Value evaluateExpressionAt(const Value& expr, const Scope& scope, int depth) {
  if (!functionsReady(scope)) return evWithOwnFunctions(nullptr, expr, scope, depth);
  CompiledExpression compiled = compileExpression(expr, scope.FunctionTable);
  return evNode(&compiled, compiled.Nodes[0], scope, depth);
}

bool tooDeep(const Value& value, int limit) { return tooDeepWithin(value, limit); }

Result<Value> evaluateNormalized(const Value& expr, const ObjectPtr& env, const ObjectPtr& functions,
                                 const Operators* operators) {
  FunctionTable table(functions);
  CompiledExpression compiled = compileExpression(expr, &table);
  Scope scope;
  if (env) env->each([&scope](const std::string& name, const Value& v) { scope.Vars.set(name, v); });
  scope.Functions = functions;
  scope.FunctionTable = &table;
  scope.Operators = operators;
  EvaluationBudget budget(evaluationSteps(Value::list({expr, env ? Value(env) : Value(), Value(functions)})));
  Result<Value, EvalError> result = tryEval([&] { return plain(evaluateExpression(compiled, scope)); });
  if (!result) return Error(std::move(result.error().Message), std::make_shared<EvalErrorDetail>());
  return std::move(*result);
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
