/*
 * Brings values and host numbers into normal form, where each number is the shortest text of its
 * nearest double. normalize of a Value rebuilds the tree and rewrites only Number and Decimal
 * leaves. isNormalized checks the same rule without building anything, using its own stack of
 * pending values. The integer and double overloads format the number first, then pass it through
 * number or floatNumber. clone rebuilds with a leaf function that returns every leaf unchanged.
 */
#include "values/normalize.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "values/number_text.h"
#include "values/rebuild.h"

namespace pelg {

namespace {

Result<Value> numberValue(Result<std::string> text) {
  if (!text) return text.error();
  return Value::numberText(std::move(*text));
}

template <class Int>
Result<Value> integerValue(Int n) {
  // 24 bytes hold any 64-bit integer, at most 20 characters with its sign. The digits then pass
  // through number, so large ones round to a double: 9007199254740993 becomes 9007199254740992.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  return numberValue(number(std::string_view(buf, static_cast<size_t>(end - buf))));
}

}  // namespace

Result<Value> normalize(const Value& value) {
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

// 10^15. Coefficients below it have at most 15 digits, which a double holds exactly, so their
// digits are already the shortest text.
constexpr uint64_t kFifteenDigits = 1000000000000000;

bool isNormalized(const Value& value) {
  std::vector<const Value*> pending = {&value};
  while (!pending.empty()) {
    const Value* v = pending.back();
    pending.pop_back();
    switch (v->kind()) {
      case Kind::Number: {
        // A whole number of at most 15 digits is its own shortest text, which
        // its short form tells without spelling it out: most numbers of a
        // document are such.
        if (const ShortNumber* n = v->spelledShortNumber();
            n != nullptr && n->Fraction == 0 && n->Coefficient < kFifteenDigits && !(n->Negative && n->Coefficient == 0)) {
          break;
        }
        // Number text read as a float counts as not normalized, whatever its text.
        if (v->readAsFloat()) return false;
        std::string text = v->asNumberText();
        Result<std::string> shortest = number(text);
        // Other number text must be its own shortest form: "1.0" normalizes to "1", so it fails.
        if (!shortest || *shortest != text) return false;
        break;
      }
      case Kind::Decimal:
        // normalize always turns a decimal into number text, so a decimal never counts.
        return false;
      case Kind::List:
        for (const Value& entry : *v->asList()) {
          // Only entries that could fail the check are pushed; null, booleans and strings always
          // pass.
          if (entry.isNumberText() || entry.isDecimal() || entry.isList() || entry.isObject()) pending.push_back(&entry);
        }
        break;
      case Kind::Object:
        // A null Object reference normalizes to null, so it is never equal to the value itself.
        if (!v->asObjectPtr()) return false;
        v->asObject().each([&](const std::string&, const Value& member) {
          if (member.isNumberText() || member.isDecimal() || member.isList() || member.isObject()) pending.push_back(&member);
        });
        break;
      default:
        break;
    }
  }
  return true;
}

Result<Value> normalize(const JSONValuer& record) { return normalize(Value(record.jsonValue())); }

Result<Value> normalize(int64_t n) { return integerValue(n); }

Result<Value> normalize(uint64_t n) { return integerValue(n); }

Result<Value> normalize(double x) { return numberValue(floatNumber(x)); }

Result<Value> normalize(const std::map<std::string, Value>& map) {
  // std::map orders std::string keys by unsigned byte value already.
  auto object = Object::make();
  for (const auto& [name, member] : map) {
    Result<Value> v = normalize(member);
    // The first member that fails ends the build with its error.
    if (!v) return v;
    object->Set(name, std::move(*v));
  }
  return Value(std::move(object));
}

Value clone(const Value& value) {
  // The leaf function never returns an error.
  return *rebuild(value, false, [](const Value& v) -> Result<Value> { return v; });
}

}  // namespace pelg
