/*
 * Navigates JSON Schema documents held as values. schemaAt walks a path of property names and
 * array indices, calling local at each step so that local "#..." references are resolved before
 * type, items and properties are read. A step it cannot read yields the empty schema, which
 * accepts anything, and a property the schema does not list yields no schema.
 */
#include "model/schema_navigation.h"

#include <utility>

#include "platform/text.h"

namespace pelg {
namespace {

// The target of a local reference held by the node, or nullptr.
const std::string* localReference(const Value& node) {
  if (!node.isObject()) return nullptr;
  const Value* ref = node.asObject().Get("$ref");
  if (ref == nullptr || !ref->isString() || !ref->asString().starts_with('#')) return nullptr;
  return &ref->asString();
}

}  // namespace

std::vector<std::string> pointerSegments(std::string_view pointer) {
  // Leading and trailing slashes are dropped, so "/a/b/" gives a and b, while an empty or
  // all-slash pointer gives one empty segment.
  size_t first = pointer.find_first_not_of('/');
  if (first == std::string_view::npos) return {std::string()};
  size_t last = pointer.find_last_not_of('/');
  std::vector<std::string> segments;
  for (std::string_view part : splitAt(pointer.substr(first, last - first + 1), '/')) segments.emplace_back(part);
  return segments;
}

std::optional<Value> deref(const Value& document, std::string_view reference) {
  size_t first = reference.find_first_not_of("#/");
  std::string_view rest = first == std::string_view::npos ? std::string_view() : reference.substr(first);
  Value current = document;
  for (std::string_view part : splitAt(rest, '/')) {
    // ~1 is replaced before ~0, so "~01" becomes "~1" and not "/".
    const std::string segment = replacedAll(replacedAll(part, "~1", "/"), "~0", "~");
    if (!current.isObject()) return std::nullopt;
    const Value* member = current.asObject().Get(segment);
    if (member == nullptr) return std::nullopt;
    Value next = *member;  // member lives inside current: copy it out before replacing current
    current = std::move(next);
  }
  return current;
}

std::optional<Value> local(const Value& document, const Value& node) {
  std::optional<Value> current = node;
  // At most kMaxReferenceChain + 1 references are followed, so a longer chain, including a cycle,
  // gives no schema.
  for (int step = 0; step <= kMaxReferenceChain; ++step) {
    if (!current) return std::nullopt;
    const std::string* ref = localReference(*current);
    if (ref == nullptr) return current;
    current = deref(document, *ref);
  }
  return std::nullopt;
}

const Value& anySchema() {
  static const Value any = Value::object();
  return any;
}

std::optional<Value> schemaAt(const Value& document, const Value& schema, const std::vector<std::string>& segments) {
  Value current = schema;
  for (const std::string& segment : segments) {
    std::optional<Value> resolved = local(document, current);
    if (!resolved || !resolved->isObject()) return anySchema();
    Value node = *resolved;
    const Object& object = node.asObject();
    const Value* type = object.Get("type");
    const Value* items = object.Get("items");
    // Either type "array" or the presence of items marks an array schema; a digit segment steps to
    // the element schema, and any other segment is looked up in the element's properties.
    if ((type != nullptr && type->isString() && type->asString() == "array") || items != nullptr) {
      std::optional<Value> element = local(document, items != nullptr ? *items : anySchema());
      if (!element || !element->isObject()) return anySchema();
      if (isDigits(segment)) {
        current = *element;
        continue;
      }
      node = *element;
    }
    const Value* properties = node.asObject().Get("properties");
    if (properties == nullptr || !properties->isObject()) return anySchema();
    const Value* member = properties->asObject().Get(segment);
    // An unlisted name gives no schema, unlike the anySchema fallbacks above.
    if (member == nullptr) return std::nullopt;
    current = *member;
  }
  return current;
}

}  // namespace pelg
