#include "model/expression_depth.h"

#include <utility>
#include <vector>

namespace pelg {

bool expressionTooDeep(const Value& expression, int limit) {
  // Depth-first with an explicit stack: the nesting of outside input never
  // reaches the call stack.
  std::vector<std::pair<const Value*, int>> pending;
  pending.emplace_back(&expression, limit);
  while (!pending.empty()) {
    auto [v, left] = pending.back();
    pending.pop_back();
    if (left <= 0) return true;
    if (!v->isObject()) continue;
    const Object& o = v->asObject();
    if (!o.has("op") && !o.has("fn")) continue;
    const Value* args = o.Get("args");
    if (args == nullptr || !args->isList()) continue;
    for (const Value& a : *args->asList()) pending.emplace_back(&a, left - 1);
  }
  return false;
}

}  // namespace pelg
