#pragma once
// Whether two values are one tree kind for kind: the same kinds, member names
// in the same order, the same texts, and number texts of the same spelling and
// the same float mark (what equality of values, which compares numbers by
// value, does not tell). The tests of the readers and writers share it.

#include "values/value.h"

namespace pelg::test_support {

inline bool sameTree(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.asBool() == b.asBool();
    case Kind::Number:
      return a.sameNumberText(b) && a.readAsFloat() == b.readAsFloat();
    case Kind::Decimal:
      return a.asDecimal().String() == b.asDecimal().String();
    case Kind::String:
      return a.asString() == b.asString();
    case Kind::List: {
      const List& x = *a.asList();
      const List& y = *b.asList();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!sameTree(x[i], y[i])) return false;
      }
      return true;
    }
    case Kind::Object: {
      const Object& x = a.asObject();
      const Object& y = b.asObject();
      if (x.Len() != y.Len()) return false;
      for (size_t i = 0; i < x.Len(); ++i) {
        if (x.names()[i] != y.names()[i] || !sameTree(x.valueAt(i), y.valueAt(i))) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace pelg::test_support
