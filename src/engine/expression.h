#pragma once
// The expression interpreter: literals, {var}, {op, args} and {fn, args},
// evaluated against a scope. Every failure is an EvalError, raised through
// fail and stopped only by tryEval (or at the stand-alone entry points).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/arguments.h"
#include "model/eval_error.h"
#include "model/host_operators.h"
#include "model/value.h"
#include "platform/error.h"
#include "platform/result.h"

namespace pelg {

inline constexpr int kMaxFunctionNesting = 32;
inline constexpr int kMaxValueDepth = 64;

/// The nine names a variable path may start with.
enum class Root : unsigned char { Data, Original, Actor, Ctx, Params, Item, Value, Field, Arg };
inline constexpr size_t kRootCount = 9;

/// The root of that name, or nothing for a name that is no variable root.
std::optional<Root> rootOf(std::string_view name);

/// The variables of a scope, one slot per root (unbound reads as null). Names
/// that are no root are not kept: no variable path can ever read them.
class Variables {
 public:
  const Value& get(Root root) const { return slots_[static_cast<size_t>(root)]; }
  void set(Root root, Value value) { slots_[static_cast<size_t>(root)] = std::move(value); }
  /// Binds a name; a name that is no variable root is ignored.
  void set(std::string_view name, Value value);

 private:
  std::array<Value, kRootCount> slots_;
};

/// The evaluation scope; the interpreter never changes one it is given.
struct Scope {
  Variables vars;
  /// Function name to {params, body}; may be null.
  ObjectPtr functions;
  /// The host's custom operators; may be null. Must outlive the evaluation.
  const Operators* operators = nullptr;
  /// Nesting of ruleset-function calls; 0 outside any function.
  int depth = 0;

  /// A copy with one more variable bound (functions and operators shared).
  Scope with(Root root, Value value) const {
    Scope s = *this;
    s.vars.set(root, std::move(value));
    return s;
  }
};

/// Evaluates an expression at an expression depth (1 for a rule's own expression).
Value evAt(const Value& expr, const Scope& scope, int depth);
/// evAt at depth 1.
inline Value ev(const Value& expr, const Scope& scope) { return evAt(expr, scope, 1); }

struct BuiltinOperator;

/// One segment of a variable path after its root, split once: the member name,
/// and its value as a list index when it is one.
struct PathSegment {
  std::string_view name;
  uint64_t index = 0;
  bool isIndex = false;
};

/// One node of a compiled expression: what evAt finds out about an expression
/// before it evaluates anything, found once.
struct ExprNode {
  enum class Form : unsigned char {
    Literal,  // returned as it is
    Var,      // {var: text}: the path's root, its segments first .. first + count - 1
    Call,     // {op: text, args}: the arguments are the nodes first .. first + count - 1
    Other,    // anything else, left to evAt
  };
  /// A call whose operator is carried out by the node itself, its arity checked
  /// when it was compiled.
  enum class Step : unsigned char { Generic, Lt, Lte, Gt, Gte, And, Or, InConstants };
  Form form = Form::Other;
  Step step = Step::Generic;
  /// Var: whether the path starts with a variable root (else it reads as null).
  bool rooted = false;
  Root root = Root::Data;
  const Value* expr = nullptr;  // the expression itself
  const BuiltinOperator* op = nullptr;  // Call: the built-in operator, or null
  std::string_view text;
  uint32_t first = 0;
  uint32_t count = 0;
};

/// An expression compiled for repeated evaluation: its nodes, the root first
/// (none for no expression), and the segments of its variable paths. It views
/// the expression, which must outlive it unchanged.
struct CompiledExpression {
  std::vector<ExprNode> nodes;
  std::vector<PathSegment> segments;
  bool empty() const { return nodes.empty(); }
};

/// The compiled form of the expression.
CompiledExpression compileExpression(const Value& expr);
/// ev of the expression it was compiled from: the same value, errors and steps.
Value ev(const CompiledExpression& compiled, const Scope& scope);

/// The argument expressions of one call, as written or compiled; a lazy
/// operator evaluates them through eval, as evAt would.
class Arguments {
 public:
  explicit Arguments(const List& list) : list_(&list), size_(list.size()) {}
  Arguments(const CompiledExpression* plan, uint32_t first, uint32_t count)
      : plan_(plan), first_(first), size_(count) {}
  size_t size() const { return size_; }
  /// evAt of argument i (below size()) at depth.
  Value eval(size_t i, const Scope& scope, int depth) const;

 private:
  const List* list_ = nullptr;
  const CompiledExpression* plan_ = nullptr;
  uint32_t first_ = 0;
  size_t size_ = 0;
};

/// Resolves a dotted variable path; anything unresolved is null. Never fails.
Value lookup(std::string_view path, const Variables& vars);
/// lookup without copying: a reference into the variables (or a static null),
/// valid while the variables and the values they reach are unchanged.
const Value& lookupRef(std::string_view path, const Variables& vars);

/// Calls a ruleset function with unevaluated argument expressions.
Value callFunction(std::string_view name, const List& args, const Scope& scope, int depth);

/// Runs an action; returns the EvalError it raised, or nothing. Any other
/// exception passes through.
template <class Action>
std::optional<EvalError> tryEval(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (EvalError& e) {
    return std::move(e);
  }
  return std::nullopt;
}

/// Whether a value nests lists and objects deeper than the limit ([] has depth 1).
bool tooDeep(const Value& value, int limit);

/// The detail of an error that came from a failed evaluation (find<EvalErrorDetail>()).
class EvalErrorDetail : public ErrorDetail {};

/// Evaluates one stand-alone expression with the members of env as variables;
/// the result is plain. An evaluation error comes back as an Error whose text
/// is its message and whose detail is EvalErrorDetail.
Result<Value> evaluateExpression(const Value& expr, const ObjectPtr& env, const ObjectPtr& functions,
                                 const Operators* operators);
/// The same for host values: expr, vars and functions are normalized first
/// (the first normalizing error is returned unchanged); functions that are no
/// object count as none.
Result<Value> EvaluateExpression(const Value& expr, const std::map<std::string, Value>& vars,
                                 const Value& functions, const Operators* operators);

}  // namespace pelg
