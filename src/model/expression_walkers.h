#pragma once
// Walks over the JSON expressions of a ruleset: visiting their nodes, listing
// the expressions a rule holds, and collecting the functions and custom
// operators they use. Every walk is iterative, so deep input is safe.

#include <functional>
#include <set>
#include <string>

#include "values/value.h"

namespace pelg {

/// Called for each visited node with whether it lies in a collection operator's
/// predicate (where `item` names the element).
using ExpressionVisitor = std::function<void(const Object& node, bool item)>;

/// Visits every Object node of the expression, parent before its `args` in order;
/// the second argument of a collection operator, and all below it, is in item scope.
/// Literals and lists are neither visited nor entered.
void walkExprs(const Value& expression, bool item, const ExpressionVisitor& visitor);

/// The rule's expressions: `when`, `assert`, the `finding.args` values, each `assign`
/// element's `value`, then per command its `payload` values and `idempotencyKey` parts.
List ruleExprs(const Object& rule);

/// The names that a set of expressions uses.
struct UsedNames {
  std::set<std::string> Functions;  // called ruleset functions, declared or not
  std::set<std::string> Operators;  // custom operators ("x-" names)
};
/// The functions and custom operators the expressions use, following the bodies of the
/// functions in `functions` (each once); with no functions, only direct calls count.
UsedNames usedNames(const List& expressions, const Object* functions);

}  // namespace pelg
