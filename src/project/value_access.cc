/*
 * Reads values defensively: each helper gives an empty result, not a failure, when the value is
 * not of the expected kind.
 */
#include "project/value_access.h"

namespace pelg::project {

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::optional<Value> member(const Value& value, std::string_view key) {
  if (!value.isObject()) return std::nullopt;
  const Value* found = value.asObject().Get(key);
  if (found == nullptr) return std::nullopt;
  return *found;
}

ObjectPtr object(const Value& value) {
  if (!value.isObject()) return nullptr;
  return orEmpty(value.asObjectPtr());
}

// A value that is not a string, a number included, gives "" and not its text form.
std::string text(const Value& value) { return value.isString() ? value.asString() : std::string(); }

}  // namespace pelg::project
