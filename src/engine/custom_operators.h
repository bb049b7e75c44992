#pragma once
// The boundary to the host's custom operators: arguments leave as plain host
// values, results come back through normalize, and whatever the host function
// raises becomes that operator's error.

#include <span>
#include <string_view>

#include "engine/expression.h"
#include "values/value.h"

namespace pelg {

/// Calls the custom operator with evaluated argument values. Fails with
/// "custom operator <name> is not registered" or "custom operator <name> failed: <error>".
Value callCustom(std::string_view name, std::span<const Value> values, const Scope& scope);

/// A model value as a host value: number text becomes the shortest text of the
/// double it denotes, Objects are rebuilt with their names sorted (host maps
/// keep no order). Fails with "number out of range" for a number beyond a double.
Value hostValue(const Value& value);

}  // namespace pelg
