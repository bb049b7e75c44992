/*
 * Brings host values into the value model by rebuilding them with every number respelled as the
 * shortest text of its nearest double. Integers, doubles and maps take the same route, and clone
 * rebuilds without changing any leaf.
 */
#include "model/normalize.h"

#include <charconv>

#include "model/number_text.h"
#include "model/rebuild.h"

namespace pelg {

namespace {

// An error from number is passed on unchanged; otherwise the text becomes a number value.
Result<Value> numberValue(Result<std::string> text) {
  if (!text) return text.error();
  return Value::numberText(std::move(*text));
}

template <class Int>
Result<Value> integerValue(Int n) {
  // 24 bytes hold any 64-bit integer: 20 digits for the largest unsigned, or 19 plus a sign for
  // the smallest signed.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  // The digits go through number, so an integer beyond double precision is respelled:
  // 9007199254740993 becomes 9007199254740992.
  return numberValue(number(std::string_view(buf, static_cast<size_t>(end - buf))));
}

}  // namespace

Result<Value> normalize(const Value& value) {
  // Both number kinds are respelled through number, so the text 1.50 and a Decimal of 1.5 both
  // become 1.5.
  return rebuild(value, true, [](const Value& v) -> Result<Value> {
    switch (v.kind()) {
      case Kind::Number:
        return numberValue(number(v.asNumberText()));
      case Kind::Decimal:
        return numberValue(number(v.asDecimal().String()));
      default:
        return v;  // null, booleans and strings are immutable: shared as they are
    }
  });
}

Result<Value> normalize(const JSONValuer& record) { return normalize(Value(record.jsonValue())); }

Result<Value> normalize(int64_t n) { return integerValue(n); }

Result<Value> normalize(uint64_t n) { return integerValue(n); }

Result<Value> normalize(double x) { return numberValue(floatNumber(x)); }

Result<Value> normalize(const std::map<std::string, Value>& map) {
  // std::map orders std::string keys by unsigned byte value already.
  auto object = Object::make();
  // Members are normalized in key order; on the first failure the error is returned and the partly
  // built object is dropped.
  for (const auto& [name, member] : map) {
    Result<Value> v = normalize(member);
    if (!v) return v;
    object->Set(name, std::move(*v));
  }
  return Value(std::move(object));
}

Value clone(const Value& value) {
  // The lambda returns each leaf unchanged, so the copy differs from the source only in having new
  // lists and Objects.
  return *rebuild(value, false, [](const Value& v) -> Result<Value> { return v; });
}

}  // namespace pelg
