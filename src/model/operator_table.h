#pragma once
// The one table of the built-in operators: each one's name, argument count,
// the language version that introduced it, and how its arguments are
// evaluated. The schema check, the load-time checks, the arity check and the
// implementations (engine/operators_*.cc, joined by name) all read it: adding
// an operator means a row here and its implementation.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pelg {

/// How many arguments an operator takes; max -1 means no maximum.
struct Arity {
  int Min;
  int Max;
};

/// Who evaluates the argument expressions of a call.
enum class ArgumentEvaluation : unsigned char {
  Eager,  ///< the evaluator, left to right, before the call
  Lazy,   ///< the operator itself, only as far as it needs them
};

struct OperatorSpec {
  std::string_view Name;
  /// The argument count, checked before the call; none for operators of any count.
  std::optional<pelg::Arity> Arity = std::nullopt;
  ArgumentEvaluation Evaluation = ArgumentEvaluation::Eager;
  /// The operator binds item to each element of its first argument while it
  /// evaluates its second.
  bool Collection = false;
  /// The minor language version that introduced it.
  int64_t SinceMinor = 0;
};

/// Every built-in operator, in the order of the ruleset schema's list of names.
std::span<const OperatorSpec> operatorTable();
/// The built-in operator of that name, or nullptr (custom "x-" and unknown names).
const OperatorSpec* findOperatorSpec(std::string_view name);
/// The arity entry of a built-in operator, or nullptr (and, or, coalesce,
/// concat, list and the custom "x-" operators have none).
const Arity* arityOf(std::string_view op);
/// Whether the table marks the operator as a collection operator.
bool isCollectionOperator(std::string_view op);
/// The minor language version that introduced an operator; 0 for the rest.
int64_t operatorMinor(std::string_view op);

}  // namespace pelg
