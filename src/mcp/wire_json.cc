#include "mcp/wire_json.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "values/json.h"
#include "values/json_writer.h"
#include "values/rebuild.h"

namespace pelg::mcp {

namespace {

/// The sorted copy of the value, or nothing when it is sorted already at
/// every depth (so that sorted results are written without copying them).
std::optional<Value> sortedCopy(const Value& value) {
  if (value.isList()) return changedList(*value.asList(), [](const Value& item) { return sortedCopy(item); });
  if (!value.isObject()) return std::nullopt;
  const Object& object = value.asObject();
  Object::NameList names = object.names();
  std::vector<std::optional<Value>> members(names.size());
  bool changed = !std::is_sorted(names.begin(), names.end());
  for (size_t i = 0; i < names.size(); ++i) {
    members[i] = sortedCopy(object.valueAt(i));
    changed = changed || members[i].has_value();
  }
  if (!changed) return std::nullopt;
  std::vector<size_t> order(names.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  ObjectPtr out = Object::make();
  out->reserve(names.size());
  for (size_t i : order) out->Set(names[i], members[i] ? std::move(*members[i]) : object.valueAt(i));
  return Value(out);
}

}  // namespace

Value sortedMembers(const Value& value) {
  std::optional<Value> sorted = sortedCopy(value);
  return sorted ? std::move(*sorted) : value;
}

std::string wireJSON(const Value& value, bool htmlSafe, std::string_view indent) {
  Value sorted = sortedMembers(value);
  if (!htmlSafe) return writeJSON(sorted, indent);
  // The members are in order already: sorted by bytes, as clients compare names.
  return recordJSON(sorted, indent);
}

}  // namespace pelg::mcp
