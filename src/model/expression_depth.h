#pragma once
// How deeply an expression may nest: the limit the loader checks, so that
// evaluation never recurses further than it.

#include "values/value.h"

namespace pelg {

inline constexpr int kMaxExpressionDepth = 128;

/// Whether an expression nests more deeply than the limit (only args are followed).
bool expressionTooDeep(const Value& expression, int limit);

}  // namespace pelg
