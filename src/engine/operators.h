#pragma once
// The implementations of the built-in operators, joined by name with the
// operator table of the language (model/operator_table.h), built once and
// read-only afterwards. A compiled expression resolves each operator name once.

#include <span>
#include <string_view>

#include "engine/expression.h"
#include "model/operator_table.h"
#include "values/value.h"

namespace pelg {

/// An operator that receives its argument values, evaluated left to right
/// (it may move out of them).
using EagerOperator = Value (*)(std::span<Value> args);
/// An eager operator that only reads its argument values (evaluated left to
/// right); a literal or variable argument is passed where it lies, uncopied.
using ReadingOperator = Value (*)(std::span<const Value* const> args);
/// An operator that evaluates its own argument expressions, at argDepth.
using LazyOperator = Value (*)(const Arguments& args, const Scope& scope, int argDepth);

/// One built-in operator: exactly one of eager, lazy and reading is set, lazy
/// where the operator table says its arguments are evaluated lazily.
struct BuiltinOperator {
  std::string_view Name;
  /// The arity entry of the operator table, or nullptr when the count is not
  /// bounded (filled in when the table is joined).
  const pelg::Arity* Arity = nullptr;
  EagerOperator Eager = nullptr;
  LazyOperator Lazy = nullptr;
  ReadingOperator Reading = nullptr;
};

/// The built-in operator of that name, or nullptr (custom "x-" and unknown names).
const BuiltinOperator* findOperator(std::string_view name);
/// Every built-in operator, in a fixed order.
std::span<const BuiltinOperator> builtinOperators();

}  // namespace pelg
