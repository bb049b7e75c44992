#pragma once
// Bringing host values into the value model, and deep copies.

#include <cstdint>
#include <map>
#include <string>

#include "model/value.h"
#include "platform/result.h"

namespace pelg {

/// A record that gives its ordered JSON form (results, findings, effects, commands).
class JsonValuer {
 public:
  virtual ~JsonValuer() = default;
  virtual ObjectPtr jsonValue() const = 0;
};

/// A model value with every number text normalized (shortest text of the
/// nearest double); new lists and Objects, a null Object reference gives null.
Result<Value> normalize(const Value& value);
Result<Value> normalize(const JsonValuer& record);
/// A machine integer: its digits through a double.
Result<Value> normalize(int64_t n);
Result<Value> normalize(double x);
/// A string-keyed map: names sorted by bytes.
Result<Value> normalize(const std::map<std::string, Value>& map);

/// Deep copy of lists and Objects (a null Object reference becomes an empty Object).
Value clone(const Value& value);

}  // namespace pelg
