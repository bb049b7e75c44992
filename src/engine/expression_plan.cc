// Planning an expression: its form read once into nodes, each call given the
// step it carries out itself (a comparison with a literal, membership in
// literals, arithmetic of read arguments, a sum, a fused And or Or) where its
// arguments allow, and the functions of a table compiled. Running the plan is
// expression_run.cc.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/expression.h"
#include "engine/expression_parts.h"
#include "engine/operators.h"
#include "engine/step_read.h"
#include "model/expression_depth.h"

namespace pelg {
namespace {

using expression_parts::isInOperator;
using expression_parts::listIndex;
using expression_parts::segmentEnd;

// The parts of a call node {op|fn: name, args: [...]}, members in either order.
struct CallForm {
  bool Function = false;
  const std::string* Name = nullptr;
  const List* Args = nullptr;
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
    out.Function = false;
  } else if (head == std::string_view("fn")) {
    out.Function = true;
  } else {
    return false;
  }
  out.Name = &callee.asString();
  out.Args = args.asList();
  return true;
}

bool isBoolStepKind(ExprNode::StepKind step) {
  return step != ExprNode::StepKind::Generic && step != ExprNode::StepKind::Arithmetic &&
         step != ExprNode::StepKind::SumOfArithmetic && step != ExprNode::StepKind::SumOfRead &&
         step != ExprNode::StepKind::AllOf && step != ExprNode::StepKind::SomeOf &&
         step != ExprNode::StepKind::NoneOf && step != ExprNode::StepKind::If;
}

// Splits a variable path into its root and the segments after it, as lookupRef reads it.
void compilePath(CompiledExpression& plan, ExprNode& node, std::string_view path) {
  const char* end = path.data() + path.size();
  const char* dot = segmentEnd(path.data(), end);
  std::optional<Root> root = rootOf(std::string_view(path.data(), static_cast<size_t>(dot - path.data())));
  node.Rooted = root.has_value();
  if (!root) return;
  node.Root = *root;
  node.First = static_cast<uint32_t>(plan.Segments.size());
  while (dot != end) {
    const char* start = dot + 1;
    dot = segmentEnd(start, end);
    PathSegment segment;
    segment.Name = std::string_view(start, static_cast<size_t>(dot - start));
    segment.IsIndex = listIndex(segment.Name, segment.Index);
    step_read::nameWords(segment.Name, segment.Head, segment.Tail);
    plan.Segments.push_back(segment);
  }
  node.Count = static_cast<uint32_t>(plan.Segments.size() - node.First);
}

bool arityFits(const BuiltinOperator* op, size_t n) {
  if (op->Arity == nullptr) return true;
  return n >= static_cast<size_t>(op->Arity->Min) && (op->Arity->Max < 0 || n <= static_cast<size_t>(op->Arity->Max));
}

bool isReadArgument(const ExprNode& node) {
  return node.Form == ExprNode::Form::Literal || node.Form == ExprNode::Form::Var;
}

// A literal number with a short form, decoded into out.
bool shortNumberLiteral(const ExprNode& node, ShortNumber& out) {
  if (node.Form != ExprNode::Form::Literal || !node.Expr->isNumberText()) return false;
  const ShortNumber* s = node.Expr->shortNumber();
  if (s == nullptr) return false;
  out = *s;
  return true;
}

// For a comparison, the shape of its two arguments that the step reads directly.
void compareOperands(const CompiledExpression& plan, ExprNode& node) {
  const ExprNode& a = plan.Nodes[node.First];
  const ExprNode& b = plan.Nodes[node.First + 1];
  if (a.Form == ExprNode::Form::Var && shortNumberLiteral(b, node.Number)) {
    node.Operands = ExprNode::OperandShape::VarNumber;
  } else if (b.Form == ExprNode::Form::Var && shortNumberLiteral(a, node.Number)) {
    node.Operands = ExprNode::OperandShape::NumberVar;
  }
}

// The step of in over a list call; Generic when the list holds anything but literals.
ExprNode::StepKind inStep(CompiledExpression& plan, ExprNode& node) {
  const ExprNode& list = plan.Nodes[node.First + 1];
  if (list.Form != ExprNode::Form::Call || list.Text != std::string_view("list")) return ExprNode::StepKind::Generic;
  bool texts = true;
  for (uint32_t i = 0; i < list.Count; ++i) {
    const ExprNode& item = plan.Nodes[list.First + i];
    if (item.Form != ExprNode::Form::Literal) return ExprNode::StepKind::Generic;
    texts = texts && item.Expr->isString();
  }
  if (texts && plan.Nodes[node.First].Form == ExprNode::Form::Var && plan.Texts.size() + list.Count <= UINT32_MAX) {
    node.Operands = ExprNode::OperandShape::VarTexts;
    node.Texts = static_cast<uint32_t>(plan.Texts.size());
    for (uint32_t i = 0; i < list.Count; ++i) {
      LiteralText text;
      text.Text = plan.Nodes[list.First + i].Expr->asString();
      step_read::nameWords(text.Text, text.Head, text.Tail);
      plan.Texts.push_back(text);
    }
  }
  return ExprNode::StepKind::InConstants;
}

// The step a compiled call carries out itself, or Generic; fills in what the
// step reads of its arguments.
ExprNode::StepKind stepOf(CompiledExpression& plan, ExprNode& node) {
  if (node.Op == nullptr || !arityFits(node.Op, node.Count)) return ExprNode::StepKind::Generic;
  std::string_view name = node.Op->Name;
  if (node.Count == 2 && node.Op->Reading != nullptr) {
    ExprNode::StepKind comparison = ExprNode::StepKind::Generic;
    if (name == "lt") comparison = ExprNode::StepKind::Lt;
    if (name == "lte") comparison = ExprNode::StepKind::Lte;
    if (name == "gt") comparison = ExprNode::StepKind::Gt;
    if (name == "gte") comparison = ExprNode::StepKind::Gte;
    if (comparison != ExprNode::StepKind::Generic) {
      compareOperands(plan, node);
      return comparison;
    }
    if (name == "eq") return ExprNode::StepKind::Eq;
    if (name == "ne") return ExprNode::StepKind::Ne;
    if (isInOperator(node.Op)) return inStep(plan, node);
    bool reads = isReadArgument(plan.Nodes[node.First]) && isReadArgument(plan.Nodes[node.First + 1]);
    if (reads && (name == "add" || name == "sub" || name == "mul")) {
      node.Arithmetic = name == "add"   ? ExprNode::ArithmeticKind::Add
                        : name == "sub" ? ExprNode::ArithmeticKind::Sub
                                        : ExprNode::ArithmeticKind::Mul;
      return ExprNode::StepKind::Arithmetic;
    }
  }
  if (node.Count == 1 && node.Op->Reading != nullptr && name == "not") return ExprNode::StepKind::Not;
  if (node.Op->Lazy != nullptr) {
    if (name == "and") return ExprNode::StepKind::And;
    if (name == "or") return ExprNode::StepKind::Or;
    if (name == "if" && node.Count == 3) return ExprNode::StepKind::If;
    if (name == "sum" && node.Count == 2 && plan.Nodes[node.First + 1].Step == ExprNode::StepKind::Arithmetic) {
      return ExprNode::StepKind::SumOfArithmetic;
    }
    if (name == "sum" && node.Count == 2 && plan.Nodes[node.First + 1].Form == ExprNode::Form::Var) {
      return ExprNode::StepKind::SumOfRead;
    }
    const ExprNode* condition = node.Count == 2 ? &plan.Nodes[node.First + 1] : nullptr;
    if (condition != nullptr && (condition->Operands == ExprNode::OperandShape::VarNumber ||
                                 condition->Operands == ExprNode::OperandShape::NumberVar)) {
      if (name == "all") return ExprNode::StepKind::AllOf;
      if (name == "some") return ExprNode::StepKind::SomeOf;
      if (name == "none") return ExprNode::StepKind::NoneOf;
    }
  }
  return ExprNode::StepKind::Generic;
}

// Whether the node is a condition that only reads (readingCondition carries it out).
bool readingConditionNode(const ExprNode& node) {
  return node.Operands == ExprNode::OperandShape::VarNumber || node.Operands == ExprNode::OperandShape::NumberVar ||
         node.Operands == ExprNode::OperandShape::VarTexts;
}

// The variable node a condition that only reads compares.
const ExprNode& conditionVar(const CompiledExpression& plan, const ExprNode& condition) {
  return plan.Nodes[condition.First + (condition.Operands == ExprNode::OperandShape::NumberVar ? 1 : 0)];
}

// The test of a comparison node with a literal, from the variable's side.
FusedCondition::TestKind fusedTest(const ExprNode& condition) {
  bool flip = condition.Operands == ExprNode::OperandShape::NumberVar;
  switch (condition.Step) {
    case ExprNode::StepKind::Lt:
      return flip ? FusedCondition::TestKind::Gt : FusedCondition::TestKind::Lt;
    case ExprNode::StepKind::Lte:
      return flip ? FusedCondition::TestKind::Gte : FusedCondition::TestKind::Lte;
    case ExprNode::StepKind::Gt:
      return flip ? FusedCondition::TestKind::Lt : FusedCondition::TestKind::Gt;
    default:
      return flip ? FusedCondition::TestKind::Lte : FusedCondition::TestKind::Gte;
  }
}

// An And or Or whose every argument is a condition that only reads gets an
// entry in the plan's Fused: its conditions, the root their variables share
// and how many of their leading segments are the same.
void fuseLogic(CompiledExpression& plan, ExprNode& node) {
  if (node.Count == 0 || plan.Fused.size() >= ExprNode::kNotFused ||
      plan.Conditions.size() + node.Count > UINT32_MAX) {
    return;
  }
  for (uint32_t i = 0; i < node.Count; ++i) {
    if (!readingConditionNode(plan.Nodes[node.First + i])) return;
  }
  FusedLogic fused;
  const ExprNode& first = conditionVar(plan, plan.Nodes[node.First]);
  fused.SameRoot = first.Rooted;
  fused.Root = first.Root;
  fused.SharedFirst = first.First;
  uint32_t shared = first.Count;
  for (uint32_t i = 1; i < node.Count && fused.SameRoot; ++i) {
    const ExprNode& var = conditionVar(plan, plan.Nodes[node.First + i]);
    if (!var.Rooted || var.Root != first.Root) {
      fused.SameRoot = false;
      break;
    }
    uint32_t same = 0;
    while (same < shared && same < var.Count &&
           plan.Segments[first.First + same].Name == plan.Segments[var.First + same].Name) {
      ++same;
    }
    shared = same;
  }
  fused.Shared = fused.SameRoot ? shared : 0;
  fused.First = static_cast<uint32_t>(plan.Conditions.size());
  fused.Count = node.Count;
  for (uint32_t i = 0; i < node.Count; ++i) {
    const ExprNode& condition = plan.Nodes[node.First + i];
    const ExprNode& var = conditionVar(plan, condition);
    FusedCondition c;
    c.Rooted = var.Rooted;
    c.Root = var.Root;
    c.First = var.First + fused.Shared;
    c.Count = var.Count - fused.Shared;
    if (condition.Operands == ExprNode::OperandShape::VarTexts) {
      const ExprNode& list = plan.Nodes[condition.First + 1];
      c.Test = FusedCondition::TestKind::InTexts;
      c.Items = condition.Texts;
      c.ItemCount = list.Count;
    } else {
      c.Test = fusedTest(condition);
      c.Number = condition.Number;
      c.Literal = plan.Nodes[condition.First + (condition.Operands == ExprNode::OperandShape::VarNumber ? 1 : 0)].Expr;
    }
    plan.Conditions.push_back(c);
  }
  fused.Members = fused.SameRoot && std::all_of(plan.Conditions.begin() + fused.First, plan.Conditions.end(),
                                                [](const FusedCondition& c) { return c.Count == 1; });
  node.Fused = static_cast<uint32_t>(plan.Fused.size());
  plan.Fused.push_back(fused);
}

// Compiles expr, found at depth (counted from the compiled expression's own
// root), into nodes[at], its arguments after the nodes there are. An
// expression evaluated at depth d is reached at d or deeper, so below the
// depth limit nothing is compiled: compiling never nests deeper than
// evaluating may.
void compileInto(CompiledExpression& plan, size_t at, const Value& expr, int depth, const FunctionTable* functions) {
  std::vector<ExprNode>& nodes = plan.Nodes;
  ExprNode node;
  node.Expr = &expr;
  if (expr.kind() < Kind::List) {
    node.Form = ExprNode::Form::Literal;
  } else if (depth > kMaxExpressionDepth) {
    node.Form = ExprNode::Form::TooDeep;
  } else if (expr.isObject()) {
    const Object& o = expr.asObject();
    CallForm call;
    if (o.Len() == 1) {
      if (o.names()[0] == std::string_view("var") && o.valueAt(0).isString()) {
        node.Form = ExprNode::Form::Var;
        node.Text = o.valueAt(0).asString();
        compilePath(plan, node, node.Text);
      }
    } else if (callForm(o, call) && call.Args->size() <= UINT32_MAX &&
               nodes.size() + call.Args->size() <= UINT32_MAX) {
      node.Text = *call.Name;
      node.First = static_cast<uint32_t>(nodes.size());
      node.Count = static_cast<uint32_t>(call.Args->size());
      if (call.Function) {
        node.Form = ExprNode::Form::Function;
        node.Bound = functions != nullptr;
        if (functions != nullptr) node.Function = functions->find(node.Text);
      } else {
        node.Form = ExprNode::Form::Call;
        node.Op = findOperator(*call.Name);
      }
      nodes.resize(nodes.size() + call.Args->size());
      for (size_t i = 0; i < call.Args->size(); ++i) {
        compileInto(plan, node.First + i, (*call.Args)[i], depth + 1, functions);
      }
      if (node.Form == ExprNode::Form::Call) {
        node.Step = stepOf(plan, node);
        node.GivesBoolean = isBoolStepKind(node.Step);
        if (node.Step == ExprNode::StepKind::And || node.Step == ExprNode::StepKind::Or) fuseLogic(plan, node);
      }
    }
  }
  plan.Nodes[at] = node;
}

}  // namespace

void writePointerPath(std::string_view pointer, char* out) {
  std::copy_n("data", 4, out);
  for (size_t i = 0; i < pointer.size(); ++i) out[4 + i] = pointer[i] == '/' ? '.' : pointer[i];
}

CompiledPointer::CompiledPointer(std::string_view pointer) : path_(new char[4 + pointer.size()]) {
  writePointerPath(pointer, path_.get());
  ExprNode& node = plan_.Nodes.emplace_back();
  node.Form = ExprNode::Form::Var;
  compilePath(plan_, node, std::string_view(path_.get(), 4 + pointer.size()));
}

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
    function.Name = all.names()[i];
    for (const Value& name : *params->asList()) {
      function.Params.push_back(name.isString() ? std::string_view(name.asString()) : std::string_view());
    }
    sorted_.emplace_back(function.Name, functions_.size() - 1);
  }
  std::sort(sorted_.begin(), sorted_.end());
  for (CompiledFunction& function : functions_) {
    const Value& body = *source_->Get(function.Name)->asObject().Get("body");
    function.Body.Nodes.resize(1);
    compileInto(function.Body, 0, body, 1, this);
  }
}

CompiledExpression compileExpression(const Value& expr, const FunctionTable* functions) {
  CompiledExpression compiled;
  compiled.Nodes.resize(1);
  compileInto(compiled, 0, expr, 1, functions);
  return compiled;
}

}  // namespace pelg
