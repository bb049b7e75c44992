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

/// Calls fn with each of ruleExprs(rule) in its order, borrowed from the rule
/// (which fn must not change) instead of copied into a list.
template <class Fn>
void eachRuleExpr(const Object& rule, Fn&& fn) {
  if (const Value* when = rule.Get("when")) fn(*when);
  if (const Value* assertion = rule.Get("assert")) fn(*assertion);
  if (const Value* finding = rule.Get("finding"); finding != nullptr && finding->isObject()) {
    if (const Value* args = finding->asObject().Get("args"); args != nullptr && args->isObject()) {
      args->asObject().each([&](const std::string&, const Value& v) { fn(v); });
    }
  }
  if (const Value* assignments = rule.Get("assign"); assignments != nullptr && assignments->isList()) {
    for (const Value& assignment : *assignments->asList()) {
      if (!assignment.isObject()) continue;
      if (const Value* value = assignment.asObject().Get("value")) fn(*value);
    }
  }
  if (const Value* commands = rule.Get("commands"); commands != nullptr && commands->isList()) {
    for (const Value& command : *commands->asList()) {
      if (!command.isObject()) continue;
      const Object& c = command.asObject();
      if (const Value* payload = c.Get("payload"); payload != nullptr && payload->isObject()) {
        payload->asObject().each([&](const std::string&, const Value& v) { fn(v); });
      }
      if (const Value* key = c.Get("idempotencyKey"); key != nullptr && key->isList()) {
        for (const Value& part : *key->asList()) fn(part);
      }
    }
  }
}

/// The names that a set of expressions uses.
struct UsedNames {
  std::set<std::string> Functions;  // called ruleset functions, declared or not
  std::set<std::string> Operators;  // custom operators ("x-" names)
};
/// The functions and custom operators the expressions use, following the bodies of the
/// functions in `functions` (each once); with no functions, only direct calls count.
UsedNames usedNames(const List& expressions, const Object* functions);

}  // namespace pelg
