#pragma once
// Small membership and member helpers over texts and the value model.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "values/value.h"

namespace pelg::project {

/// The keys of a map with text keys, in ascending byte order.
template <class Map>
std::vector<std::string> sortedKeys(const Map& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.emplace_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

/// Whether the list holds exactly the text.
bool contains(const std::vector<std::string>& list, std::string_view text);
/// The member of an Object under the key; none when the value is not an Object or lacks it.
std::optional<Value> member(const Value& value, std::string_view key);
/// The value as an Object; nullptr when it is not one.
ObjectPtr object(const Value& value);
/// The value's text; "" when it is not a string.
std::string text(const Value& value);

}  // namespace pelg::project
