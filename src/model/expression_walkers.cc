#include "model/expression_walkers.h"

#include <utility>
#include <vector>

#include "model/operator_table.h"

namespace pelg {

void walkExprs(const Value& expression, bool item, const ExpressionVisitor& visitor) {
  // Pending nodes, the next one on top; children are pushed in reverse so that
  // they come off in order, which keeps the visit order of a recursive walk.
  // The nodes are borrowed from the expression, which the caller holds and no
  // visitor can change.
  std::vector<std::pair<const Value*, bool>> pending;
  pending.emplace_back(&expression, item);
  while (!pending.empty()) {
    auto [node, inItem] = pending.back();
    pending.pop_back();
    if (!node->isObject()) continue;
    const Object& object = node->asObject();
    visitor(object, inItem);
    const Value* args = object.Get("args");
    if (args == nullptr || !args->isList()) continue;
    const List& elements = *args->asList();
    const Value* op = object.Get("op");
    bool collection = op != nullptr && op->isString() && isCollectionOperator(op->asString());
    for (size_t i = elements.size(); i-- > 0;) {
      pending.emplace_back(&elements[i], inItem || (collection && i == 1));
    }
  }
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
    walkExprs(expression, false, [&](const Object& node, bool) {
      const Value* fn = node.Get("fn");
      if (fn != nullptr && fn->isString() && used.Functions.insert(fn->asString()).second &&
          functions != nullptr) {
        const Value* declared = functions->Get(fn->asString());
        if (declared != nullptr && declared->isObject()) work.push_back(declared->asObject().valueOrNull("body"));
      }
      const Value* op = node.Get("op");
      if (op != nullptr && op->isString() && op->asString().size() >= 2 && op->asString().starts_with("x-")) {
        used.Operators.insert(op->asString());
      }
    });
  }
  return used;
}

}  // namespace pelg
