/*
 * Tells whether a name is one of the fixed roots an expression's variable path may start from, by
 * lookup in a static set.
 */
#include "model/variable_roots.h"

#include <unordered_set>

namespace pelg {

bool isVariableRoot(std::string_view name) {
  static const std::unordered_set<std::string_view> roots = {"data",   "original", "actor", "ctx", "params",
                                                             "item",   "value",    "field", "arg"};
  return roots.count(name) != 0;
}

}  // namespace pelg
