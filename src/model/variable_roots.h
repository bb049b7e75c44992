#pragma once
// The roots a variable path of an expression may start from.

#include <string_view>

namespace pelg {

/// Whether the name is one of data, original, actor, ctx, params, item, value, field, arg.
bool isVariableRoot(std::string_view name);

}  // namespace pelg
