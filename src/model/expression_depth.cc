#include "model/expression_depth.h"

#include <utility>
#include <vector>

namespace pelg {

bool expressionTooDeep(const Value& expression, int limit) {
  // Depth-first with an explicit stack: the nesting of outside input never
  // reaches the call stack.
  std::vector<std::pair<const Value*, int>> pending;
  pending.reserve(16);  // room for most expressions at once, instead of growing step by step
  pending.emplace_back(&expression, limit);
  while (!pending.empty()) {
    auto [v, left] = pending.back();
    pending.pop_back();
    if (left <= 0) return true;
    if (!v->isObject()) continue;
    // One pass over the node's few members.
    bool call = false;
    const Value* args = nullptr;
    v->asObject().each([&](const std::string& name, const Value& member) {
      if (name == "op" || name == "fn") call = true;
      else if (name == "args") args = &member;
    });
    if (!call || args == nullptr || !args->isList()) continue;
    for (const Value& a : *args->asList()) pending.emplace_back(&a, left - 1);
  }
  return false;
}

}  // namespace pelg
