#pragma once
// Walks over the JSON expressions of a ruleset: visiting their nodes, listing
// the expressions a rule holds, and collecting the functions and custom
// operators they use. Every walk is iterative, so deep input is safe.

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/operator_table.h"
#include "values/value.h"

namespace pelg {

/// Called for each visited node with whether it lies in a collection operator's
/// predicate (where `item` names the element).
using ExpressionVisitor = std::function<void(const Object& node, bool item)>;

/// Visits every Object node of the expression, parent before its `args` in order;
/// the second argument of a collection operator, and all below it, is in item scope.
/// Literals and lists are neither visited nor entered.
void walkExprs(const Value& expression, bool item, const ExpressionVisitor& visitor);

/// Whether the member name is the word (a name written in the code).
inline bool isMemberName(const std::string& name, std::string_view word) {
  return name.size() == word.size() && std::memcmp(name.data(), word.data(), word.size()) == 0;
}

/// The members of an expression node that the walks read, found in one pass
/// over its few members (each nullptr when absent), and the built-in operator
/// its `op` names (nullptr for none).
struct ExpressionNode {
  const Object* Node = nullptr;
  const Value* Op = nullptr;
  const Value* Args = nullptr;
  const Value* Fn = nullptr;
  const Value* Var = nullptr;
  const OperatorSpec* Spec = nullptr;
};

/// walkExprs for a visitor called in place, with each node's members read once:
/// visit(const ExpressionNode&, bool item) in the order walkExprs visits.
template <class Visit>
void eachExpressionNode(const Value& expression, bool item, Visit&& visit) {
  // Pending nodes, the next one on top; children are pushed in reverse so that
  // they come off in order, which keeps the visit order of a recursive walk.
  // The nodes are borrowed from the expression, which the caller holds and no
  // visitor can change.
  std::vector<std::pair<const Value*, bool>> pending;
  pending.reserve(16);  // room for most expressions at once, instead of growing step by step
  pending.emplace_back(&expression, item);
  while (!pending.empty()) {
    auto [value, inItem] = pending.back();
    pending.pop_back();
    if (!value->isObject()) continue;
    ExpressionNode node;
    node.Node = &value->asObject();
    node.Node->each([&node](const std::string& name, const Value& member) {
      if (isMemberName(name, "op")) node.Op = &member;
      else if (isMemberName(name, "args")) node.Args = &member;
      else if (isMemberName(name, "fn")) node.Fn = &member;
      else if (isMemberName(name, "var")) node.Var = &member;
    });
    if (node.Op != nullptr && node.Op->isString()) node.Spec = findOperatorSpec(node.Op->asString());
    visit(static_cast<const ExpressionNode&>(node), inItem);
    if (node.Args == nullptr || !node.Args->isList()) continue;
    const List& elements = *node.Args->asList();
    bool collection = node.Spec != nullptr && node.Spec->Collection;
    for (size_t i = elements.size(); i-- > 0;) {
      pending.emplace_back(&elements[i], inItem || (collection && i == 1));
    }
  }
}

/// The rule's expressions: `when`, `assert`, the `finding.args` values, each `assign`
/// element's `value`, then per command its `payload` values and `idempotencyKey` parts.
List ruleExprs(const Object& rule);

/// The members of a rule that hold its expressions, each nullptr when absent.
struct RuleExpressionMembers {
  const Value* When = nullptr;
  const Value* Assert = nullptr;
  const Value* Finding = nullptr;
  const Value* Assign = nullptr;
  const Value* Commands = nullptr;
};

/// The rule's expression members, found in one pass over its members; every
/// other member is handed to other(name, value) in the same pass.
template <class Other>
RuleExpressionMembers ruleExpressionMembers(const Object& rule, Other&& other) {
  RuleExpressionMembers members;
  rule.each([&](const std::string& name, const Value& member) {
    if (isMemberName(name, "when")) members.When = &member;
    else if (isMemberName(name, "assert")) members.Assert = &member;
    else if (isMemberName(name, "finding")) members.Finding = &member;
    else if (isMemberName(name, "assign")) members.Assign = &member;
    else if (isMemberName(name, "commands")) members.Commands = &member;
    else other(name, member);
  });
  return members;
}

/// Calls fn with each of ruleExprs(rule) in its order, borrowed from the rule
/// (which fn must not change) instead of copied into a list; the rule is given
/// by its expression members.
template <class Fn>
void eachRuleExpr(const RuleExpressionMembers& rule, Fn&& fn) {
  if (rule.When != nullptr) fn(*rule.When);
  if (rule.Assert != nullptr) fn(*rule.Assert);
  if (const Value* finding = rule.Finding; finding != nullptr && finding->isObject()) {
    if (const Value* args = finding->asObject().Get("args"); args != nullptr && args->isObject()) {
      args->asObject().each([&](const std::string&, const Value& v) { fn(v); });
    }
  }
  if (const Value* assignments = rule.Assign; assignments != nullptr && assignments->isList()) {
    for (const Value& assignment : *assignments->asList()) {
      if (!assignment.isObject()) continue;
      if (const Value* value = assignment.asObject().Get("value")) fn(*value);
    }
  }
  if (const Value* commands = rule.Commands; commands != nullptr && commands->isList()) {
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

/// eachRuleExpr of the rule's own members.
template <class Fn>
void eachRuleExpr(const Object& rule, Fn&& fn) {
  eachRuleExpr(ruleExpressionMembers(rule, [](const std::string&, const Value&) {}), std::forward<Fn>(fn));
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
