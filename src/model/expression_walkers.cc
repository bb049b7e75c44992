/*
 * Builds list and name walks on the header's in-place node walker: ruleExprs copies each borrowed
 * rule expression into a list, and usedNames drains a work list, pushing each newly named declared
 * function's body onto it.
 */
#include "model/expression_walkers.h"

#include <utility>
#include <vector>

#include "model/operator_table.h"

namespace pelg {

void walkExprs(const Value& expression, bool item, const ExpressionVisitor& visitor) {
  eachExpressionNode(expression, item, [&visitor](const ExpressionNode& node, bool inItem) { visitor(*node.Node, inItem); });
}

List ruleExprs(const Object& rule) {
  List out;
  eachRuleExpr(rule, [&](const Value& expression) { out.push_back(expression); });
  return out;
}

UsedNames usedNames(const List& expressions, const Object* functions) {
  UsedNames used;
  List work = expressions;
  while (!work.empty()) {
    Value expression = std::move(work.back());
    work.pop_back();
    eachExpressionNode(expression, false, [&](const ExpressionNode& node, bool) {
      const Value* fn = node.Fn;
      // insert(...).second is true only the first time a name is seen, so each body is queued once
      // and recursive functions still let the walk end.
      if (fn != nullptr && fn->isString() && used.Functions.insert(fn->asString()).second &&
          functions != nullptr) {
        const Value* declared = functions->Get(fn->asString());
        if (declared != nullptr && declared->isObject()) work.push_back(declared->asObject().valueOrNull("body"));
      }
      const Value* op = node.Op;
      if (op != nullptr && op->isString() && op->asString().size() >= 2 && op->asString().starts_with("x-")) {
        used.Operators.insert(op->asString());
      }
    });
  }
  return used;
}

}  // namespace pelg
