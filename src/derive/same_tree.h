#pragma once
// Whether two value trees are the same to every reader of the text they are
// written as.

#include "values/value.h"

namespace pelg::derive {

/// The same kinds, texts and number texts (a float's mark included), and the
/// same members in the same order. equal (values/value_ops.h) is looser: it ignores the
/// order of members and compares numbers by value.
bool sameTree(const Value& a, const Value& b);

}  // namespace pelg::derive
