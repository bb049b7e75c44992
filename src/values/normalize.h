#pragma once
// Bringing host values into the value model, and deep copies.

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>

#include "values/value.h"
#include "platform/result.h"

namespace pelg {

/// A record that gives its ordered JSON form (results, findings, effects, commands).
class JSONValuer {
 public:
  virtual ~JSONValuer() = default;
  virtual ObjectPtr jsonValue() const = 0;
};

/// A model value with every number text normalized (shortest text of the
/// nearest double); new lists and Objects, a null Object reference gives null.
Result<Value> normalize(const Value& value);
/// Whether normalize would give a tree equal to the value, so that the value
/// itself may be read in its place: every number is number text that is its
/// own shortest text and was not read as a float, and no Object reference is null.
bool isNormalized(const Value& value);
Result<Value> normalize(const JSONValuer& record);
/// A machine integer: its digits through a double.
Result<Value> normalize(int64_t n);
Result<Value> normalize(uint64_t n);
/// Other integer types (not bool) through the 64-bit ones.
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, int64_t> &&
           !std::is_same_v<T, uint64_t>)
Result<Value> normalize(T n) {
  if constexpr (std::is_signed_v<T>) {
    return normalize(static_cast<int64_t>(n));
  } else {
    return normalize(static_cast<uint64_t>(n));
  }
}
/// A double (a float widens to one); NaN and infinities are errors.
Result<Value> normalize(double x);
/// A string-keyed map: names sorted by bytes.
Result<Value> normalize(const std::map<std::string, Value>& map);

/// Deep copy of lists and Objects (a null Object reference becomes an empty Object).
Value clone(const Value& value);

}  // namespace pelg
