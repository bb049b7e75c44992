#include "mcp/wire_json.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "model/json.h"
#include "proposals/escaped_json.h"

namespace pelg::mcp {

Value sortedMembers(const Value& value) {
  if (value.isList()) {
    const List& items = *value.asList();
    List out;
    out.reserve(items.size());
    for (const Value& item : items) out.push_back(sortedMembers(item));
    return Value::list(std::move(out));
  }
  if (!value.isObject()) return value;
  const Object& object = value.asObject();
  const std::vector<std::string>& names = object.names();
  std::vector<size_t> order(names.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  ObjectPtr out = Object::make();
  out->reserve(names.size());
  for (size_t i : order) out->Set(names[i], sortedMembers(object.valueAt(i)));
  return Value(out);
}

std::string wireJSON(const Value& value, bool htmlSafe, std::string_view indent) {
  Value sorted = sortedMembers(value);
  if (htmlSafe) return proposals::escapedJSON(sorted, indent);
  return writeJSON(sorted, indent);
}

}  // namespace pelg::mcp
