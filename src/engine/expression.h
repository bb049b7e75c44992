#pragma once
// The expression interpreter: literals, {var}, {op, args} and {fn, args},
// compiled once into nodes and evaluated against a scope. Every failure is an
// EvalError, raised through fail and stopped only by tryEval (or at the
// stand-alone entry points).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/arguments.h"
#include "values/eval_error.h"
#include "model/host_operators.h"
#include "values/value.h"
#include "platform/result.h"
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

/// The roots a request binds (data, original, actor, ctx, params) come first;
/// the others are bound inside an evaluation.
inline constexpr size_t kRequestRoots = 5;

/// The variables of a scope, one slot per root (unbound reads as null). Names
/// that are no root are not kept: no variable path can ever read them.
///
/// Variables made by nested (a function's own, or a scope with one more root
/// bound) share the request roots of the variables they were made from
/// instead of copying them: they must not outlive those. Every other copy
/// holds its own.
class Variables {
 public:
  Variables() = default;
  Variables(const Variables& other) : local_(other.local_) { takeRequestRoots(other); }
  Variables(Variables&& other) noexcept : local_(std::move(other.local_)) { takeRequestRoots(std::move(other)); }
  Variables& operator=(const Variables& other) {
    if (this != &other) {
      local_ = other.local_;
      takeRequestRoots(other);
    }
    return *this;
  }
  Variables& operator=(Variables&& other) noexcept {
    if (this != &other) {
      local_ = std::move(other.local_);
      takeRequestRoots(std::move(other));
    }
    return *this;
  }

  const Value& get(Root root) const {
    size_t i = static_cast<size_t>(root);
    return i < kRequestRoots ? (*request_)[i] : local_[i - kRequestRoots];
  }
  void set(Root root, Value value) {
    size_t i = static_cast<size_t>(root);
    if (i >= kRequestRoots) {
      local_[i - kRequestRoots] = std::move(value);
      return;
    }
    if (request_ != &own_) {
      own_ = *request_;
      request_ = &own_;
    }
    own_[i] = std::move(value);
  }
  /// Binds a name; a name that is no variable root is ignored.
  void set(std::string_view name, Value value);

  /// Variables with the request roots of these (shared, not copied) and no other root bound.
  Variables nested() const {
    Variables inner;
    inner.request_ = request_;
    return inner;
  }
  /// These variables with the request roots shared, not copied.
  Variables sharing() const {
    Variables copy = nested();
    copy.local_ = local_;
    return copy;
  }

 private:
  void takeRequestRoots(const Variables& other) {
    if (other.request_ == &other.own_) {
      own_ = other.own_;
      request_ = &own_;
    } else {
      request_ = other.request_;
    }
  }
  void takeRequestRoots(Variables&& other) {
    if (other.request_ == &other.own_) {
      own_ = std::move(other.own_);
      request_ = &own_;
    } else {
      request_ = other.request_;
    }
  }

  std::array<Value, kRootCount - kRequestRoots> local_;
  std::array<Value, kRequestRoots> own_;
  const std::array<Value, kRequestRoots>* request_ = &own_;
};

class FunctionTable;

/// The evaluation scope; the interpreter never changes one it is given.
struct Scope {
  Variables Vars;
  /// Function name to {params, body}; may be null.
  ObjectPtr Functions;
  /// The compiled form of functions, when the caller has one (else it is
  /// compiled for each top-level evaluation that needs it).
  const pelg::FunctionTable* FunctionTable = nullptr;
  /// The host's custom operators; may be null. Must outlive the evaluation.
  const pelg::Operators* Operators = nullptr;
  /// Nesting of ruleset-function calls; 0 outside any function.
  int Depth = 0;

  /// A copy with one more variable bound (functions and operators shared, and
  /// the request roots, so that it must not outlive this scope).
  Scope with(Root root, Value value) const {
    Scope s{Vars.sharing(), Functions, FunctionTable, Operators, Depth};
    s.Vars.set(root, std::move(value));
    return s;
  }
};

struct BuiltinOperator;
struct CompiledFunction;

/// One segment of a variable path after its root, split once: the member name,
/// and its value as a list index when it is one.
struct PathSegment {
  std::string_view Name;
  uint64_t Index = 0;
  bool IsIndex = false;
  /// The name's first and last word (8, 4, 2 or 1 bytes as its length allows,
  /// overlapping in the middle), taken once to compare member names with.
  uint64_t Head = 0;
  uint64_t Tail = 0;
  /// Where the member was found the last time, counted from the first member
  /// and from the end: data of one shape is read without a search, and so is
  /// a member set after members that one Object has and the next lacks (the
  /// fields that rules add after the optional members of a request).
  MemberHint Position;
  MemberHint FromEnd;
};

/// A literal string of `in` over literal strings: its text, and its first and
/// last word as PathSegment keeps a name's, taken once to compare texts with.
struct LiteralText {
  std::string_view Text;
  uint64_t Head = 0;
  uint64_t Tail = 0;
};

/// One node of a compiled expression: what the form of an expression tells
/// before anything is evaluated, found once.
struct ExprNode {
  enum class Form : unsigned char {
    Literal,   // returned as it is
    Var,       // {var: text}: the path's root, its segments first .. first + count - 1
    Call,      // {op: text, args}: the arguments are the nodes first .. first + count - 1
    Function,  // {fn: text, args}: the arguments as for Call
    Invalid,   // no expression: fails once reached
    TooDeep,   // below the depth where evaluation fails anyway
  };
  /// A call whose operator is carried out by the node itself, its arity checked
  /// when it was compiled. Lt to Ne give a boolean; Arithmetic is add, sub or
  /// mul of two arguments that are read, not evaluated (variables, literals);
  /// SumOfArithmetic is sum over a list with such an Arithmetic call per
  /// element, SumOfRead sum over a list with a variable read per element;
  /// AllOf, SomeOf and NoneOf are all, some and none over a list with a
  /// comparison of a variable with a literal number per element; If is if of
  /// a condition and two branches.
  enum class StepKind : unsigned char {
    Generic, Lt, Lte, Gt, Gte, And, Or, InConstants, Not, Eq, Ne, Arithmetic, SumOfArithmetic, SumOfRead,
    AllOf, SomeOf, NoneOf, If
  };
  /// The shape of a comparison's two arguments that the step reads directly.
  enum class OperandShape : unsigned char {
    Any,
    VarNumber,  // a variable, then a literal number with a short form (held in number)
    NumberVar,  // the same the other way round
    VarTexts,   // InConstants: a variable, then a list of literal strings only
  };
  enum class ArithmeticKind : unsigned char { Add, Sub, Mul };
  Form Form = Form::Invalid;
  StepKind Step = StepKind::Generic;
  OperandShape Operands = OperandShape::Any;
  ArithmeticKind Arithmetic = ArithmeticKind::Add;
  /// Whether step is one that gives a boolean (Lt to Ne).
  bool GivesBoolean = false;
  /// Var: whether the path starts with a variable root (else it reads as null).
  bool Rooted = false;
  pelg::Root Root = pelg::Root::Data;
  /// Function: whether the function was looked up when compiling (function
  /// is then the definition, or null for none); else it is looked up in the scope.
  bool Bound = false;
  const Value* Expr = nullptr;  // the expression itself
  const BuiltinOperator* Op = nullptr;  // Call: the built-in operator, or null
  const CompiledFunction* Function = nullptr;
  std::string_view Text;
  uint32_t First = 0;
  uint32_t Count = 0;
  /// VarNumber, NumberVar: the literal number, decoded when compiling.
  ShortNumber Number;
  /// VarTexts: the literal strings, the plan's Texts from Texts on (as many as
  /// the list call has arguments).
  uint32_t Texts = 0;
  /// And, Or whose every argument is a condition that only reads (a variable
  /// against a number literal, membership in literal strings): its entry in
  /// the plan's Fused, the node then carrying them out at once; else kNotFused.
  uint32_t Fused = kNotFused;
  static constexpr uint32_t kNotFused = UINT32_MAX;
};

/// One condition of a fused And or Or, as its own node would carry it out:
/// a variable compared with a literal number (written first or second), or
/// tested for membership in literal strings.
struct FusedCondition {
  enum class TestKind : unsigned char { Lt, Lte, Gt, Gte, InTexts };
  /// The comparison of the variable with the literal, whichever side the
  /// literal was written on (lt(5, x) tests x > 5).
  TestKind Test = TestKind::Lt;
  /// Whether the variable's path starts with a variable root, and which.
  bool Rooted = false;
  pelg::Root Root = pelg::Root::Data;
  /// The variable's segments after those the conditions share.
  uint32_t First = 0;
  uint32_t Count = 0;
  /// Comparisons: the literal number, decoded, and its node.
  ShortNumber Number;
  const Value* Literal = nullptr;
  /// InTexts: the literal strings, the plan's Texts from Items on, and how many
  /// nodes the list call has (its arguments).
  uint32_t Items = 0;
  uint32_t ItemCount = 0;
};

/// The conditions of a fused And or Or, the first First .. First + Count - 1
/// of the plan's Conditions. When every variable they read has one root, the
/// first Shared segments of each are the same (SharedFirst .. SharedFirst +
/// Shared - 1), and that part of the path is read once for all of them.
struct FusedLogic {
  uint32_t First = 0;
  uint32_t Count = 0;
  bool SameRoot = false;
  /// SameRoot, and each condition reads one member of the shared part (the
  /// fields of one entity): the shared part is looked at once for all of them.
  bool Members = false;
  pelg::Root Root = pelg::Root::Data;
  uint32_t SharedFirst = 0;
  uint32_t Shared = 0;
};

/// An expression compiled for repeated evaluation: its nodes, the root first
/// (none for no expression), and the segments of its variable paths. It views
/// the expression, which must outlive it unchanged.
struct CompiledExpression {
  std::vector<ExprNode> Nodes;
  std::vector<PathSegment> Segments;
  std::vector<FusedLogic> Fused;
  std::vector<FusedCondition> Conditions;
  std::vector<LiteralText> Texts;
  bool empty() const { return Nodes.empty(); }
};

/// One ruleset function compiled: its parameter names ("" for one that is no
/// string) and its body.
struct CompiledFunction {
  std::string_view Name;
  std::vector<std::string_view> Params;
  CompiledExpression Body;
};

/// The functions of a manifest or a stand-alone call, each body compiled once,
/// calls between them resolved. Definitions that are no object, or lack a
/// `params` list or a `body`, are not functions. It views the functions Object,
/// which it keeps alive and which must not change while it is used.
class FunctionTable {
 public:
  explicit FunctionTable(ObjectPtr functions);
  FunctionTable(const FunctionTable&) = delete;
  FunctionTable& operator=(const FunctionTable&) = delete;

  /// The function of that name, or null.
  const CompiledFunction* find(std::string_view name) const;
  /// The functions Object it was compiled from (may be null).
  const ObjectPtr& source() const { return source_; }
  /// Every function, in the order of the Object.
  std::span<const CompiledFunction> all() const { return functions_; }

 private:
  ObjectPtr source_;
  std::vector<CompiledFunction> functions_;
  std::vector<std::pair<std::string_view, size_t>> sorted_;  // name to position, sorted by name
};

/// Writes the variable path that reads a slash pointer into the working data
/// ("/a/b" reads data.a.b) into out, which has room for its 4 + size bytes.
void writePointerPath(std::string_view pointer, char* out);

/// A slash pointer into the working data, compiled as the variable path that
/// reads it (writePointerPath): read like a
/// compiled variable, its member positions remembered.
class CompiledPointer {
 public:
  CompiledPointer() = default;
  explicit CompiledPointer(std::string_view pointer);
  /// lookupRef of the pointer's path in the variables.
  const Value& read(const Variables& vars) const;

 private:
  // The segments view the path, which therefore never moves.
  std::unique_ptr<char[]> path_;
  CompiledExpression plan_;
};

/// The compiled form of the expression. With functions, its function calls are
/// resolved against them now; without, when they run, in the scope's functions.
CompiledExpression compileExpression(const Value& expr, const FunctionTable* functions = nullptr);
/// Evaluates a compiled expression at depth 1.
Value evaluateExpression(const CompiledExpression& compiled, const Scope& scope);
/// evaluateExpression taken as a boolean, without the value in between: a guard or an assertion.
bool evaluateCondition(const CompiledExpression& compiled, const Scope& scope);
/// Evaluates a written expression at an expression depth (1 for a rule's own
/// expression), compiling it first.
Value evaluateExpressionAt(const Value& expr, const Scope& scope, int depth);
/// evaluateExpressionAt at depth 1.
inline Value evaluateExpression(const Value& expr, const Scope& scope) { return evaluateExpressionAt(expr, scope, 1); }

/// The argument expressions of one call, handed to a lazy operator, which
/// evaluates each of them (or not) through eval.
class Arguments {
 public:
  /// Evaluates argument i of the source at depth.
  using Evaluator = Value (*)(const void* source, size_t i, const Scope& scope, int depth);
  Arguments(const void* source, size_t size, Evaluator evaluator)
      : source_(source), size_(size), evaluator_(evaluator) {}
  size_t size() const { return size_; }
  /// Evaluates argument i (below size()) at depth.
  Value eval(size_t i, const Scope& scope, int depth) const { return evaluator_(source_, i, scope, depth); }

 private:
  const void* source_;
  size_t size_;
  Evaluator evaluator_;
};

/// Resolves a dotted variable path; anything unresolved is null. Never fails.
Value lookup(std::string_view path, const Variables& vars);
/// lookup without copying: a reference into the variables (or a static null),
/// valid while the variables and the values they reach are unchanged.
const Value& lookupRef(std::string_view path, const Variables& vars);

/// Runs an action; gives what it returned (nothing for an action that returns
/// nothing), or the EvalError it raised. Any other exception passes through.
template <class Action, class T = std::invoke_result_t<Action&&>>
Result<T, EvalError> tryEval(Action&& action) {
  try {
    if constexpr (std::is_void_v<T>) {
      std::forward<Action>(action)();
      return {};
    } else {
      return std::forward<Action>(action)();
    }
  } catch (EvalError& e) {
    return std::move(e);
  }
}

/// Whether a value nests lists and objects deeper than the limit ([] has depth 1).
bool tooDeep(const Value& value, int limit);

/// The detail of an error that came from a failed evaluation (find<EvalErrorDetail>()).
class EvalErrorDetail : public ErrorDetail {};

/// Evaluates one stand-alone expression (in the value model, as normalize gives
/// it) with the members of env as variables; the result is plain. An
/// evaluation error comes back as an Error whose text is its message and whose
/// detail is EvalErrorDetail.
Result<Value> evaluateNormalized(const Value& expr, const ObjectPtr& env, const ObjectPtr& functions,
                                 const Operators* operators);
/// evaluateNormalized for host values: expr, vars and functions are normalized first
/// (the first normalizing error is returned unchanged); functions that are no
/// object count as none.
Result<Value> EvaluateExpression(const Value& expr, const std::map<std::string, Value>& vars,
                                 const Value& functions, const Operators* operators);

}  // namespace pelg
