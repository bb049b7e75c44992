#pragma once
// Reading a compiled variable: the value where it lies, found from its root by
// the segments split when the expression was compiled. Nothing is copied and
// no reference count is touched; anything unresolved reads as null.

#include <cstdint>

#include "engine/expression.h"
#include "model/value.h"

namespace pelg {

/// The shared null that an unresolved read gives.
const Value& nullValue();

/// The value the segments reach from start, or null.
inline const Value& readPath(const Value& start, const PathSegment* segment, uint32_t count) {
  const Value* current = &start;
  for (const PathSegment* end = segment + count; segment != end; ++segment) {
    switch (current->kind()) {
      case Kind::Object: {
        const Value* member = current->asObject().getScanned(segment->name);
        if (member == nullptr) return nullValue();
        current = member;
        break;
      }
      case Kind::List: {
        const List& items = *current->asList();
        if (!segment->isIndex || segment->index >= items.size()) return nullValue();
        current = &items[segment->index];
        break;
      }
      default:
        return nullValue();
    }
  }
  return *current;
}

/// The value a compiled Var node reads in these variables.
inline const Value& readVar(const CompiledExpression& plan, const ExprNode& node, const Variables& vars) {
  if (!node.rooted) return nullValue();
  return readPath(vars.get(node.root), plan.segments.data() + node.first, node.count);
}

/// readVar with the `item` root bound to item instead (a collection operator's
/// element), every other root read in vars.
inline const Value& readVarWithItem(const CompiledExpression& plan, const ExprNode& node, const Variables& vars,
                                    const Value& item) {
  if (!node.rooted) return nullValue();
  const Value& start = node.root == Root::Item ? item : vars.get(node.root);
  return readPath(start, plan.segments.data() + node.first, node.count);
}

}  // namespace pelg
