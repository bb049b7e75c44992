#include "model/expression_depth.h"

#include <utility>
#include <vector>

#include "model/expression_walkers.h"

namespace pelg {

bool expressionTooDeep(const Value& expression, int limit) {
  // Depth-first with an explicit stack: the nesting of outside input never
  // reaches the call stack. The stack is the thread's, kept from call to call:
  // a loader asks this of every expression, and most are a few nodes, which
  // cost less to walk than a fresh stack costs to allocate. Nothing below calls
  // back here. A stack grown large by a wide expression is let go at the next call.
  thread_local std::vector<std::pair<const Value*, int>> pending;
  if (pending.capacity() > 1024) std::vector<std::pair<const Value*, int>>().swap(pending);
  pending.clear();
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
      if (isMemberName(name, "op") || isMemberName(name, "fn")) call = true;
      else if (isMemberName(name, "args")) args = &member;
    });
    if (!call || args == nullptr || !args->isList()) continue;
    for (const Value& a : *args->asList()) pending.emplace_back(&a, left - 1);
  }
  return false;
}

}  // namespace pelg
