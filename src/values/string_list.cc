/*
 * Turns strings into a list value of string items, in order; no items give an empty list.
 */
#include "values/string_list.h"

#include <utility>

namespace pelg {

Value stringList(const std::vector<std::string>& items) {
  List list;
  list.reserve(items.size());
  for (const std::string& item : items) list.push_back(Value::string(item));
  return Value::list(std::move(list));
}

}  // namespace pelg
