/*
 * Compares two value trees with an explicit stack of node pairs instead of recursion, and stops at
 * the first pair that differs in kind, scalar, number text, length, member name or member order.
 * When two lists or two Objects are one and the same container, its entries are not visited.
 */
#include "derive/same_tree.h"

#include <utility>
#include <vector>

namespace pelg::derive {

bool sameTree(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case Kind::Null:
        break;
      case Kind::Bool:
        if (x->asBool() != y->asBool()) return false;
        break;
      case Kind::String:
        if (x->asString() != y->asString()) return false;
        break;
      case Kind::Number:
        // The spelled text and its double must both agree, so 1 and 1.0 differ even though their
        // values are equal.
        if (!x->sameNumberText(*y) || x->readAsFloat() != y->readAsFloat()) return false;
        break;
      case Kind::Decimal:
        if (x->asDecimal().cmp(y->asDecimal()) != 0) return false;
        break;
      case Kind::List: {
        const List& xs = *x->asList();
        const List& ys = *y->asList();
        // One and the same list is equal to itself without a visit to its entries.
        if (&xs == &ys) break;
        if (xs.size() != ys.size()) return false;
        for (size_t i = 0; i < xs.size(); ++i) pending.emplace_back(&xs[i], &ys[i]);
        break;
      }
      case Kind::Object: {
        const Object& xo = x->asObject();
        const Object& yo = y->asObject();
        if (&xo == &yo) break;
        if (xo.Len() != yo.Len()) return false;
        for (size_t i = 0; i < xo.Len(); ++i) {
          // Names are compared position by position, so the same members in another order differ.
          if (xo.names()[i] != yo.names()[i]) return false;
          pending.emplace_back(&xo.valueAt(i), &yo.valueAt(i));
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace pelg::derive
