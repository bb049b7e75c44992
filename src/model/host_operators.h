#pragma once
// The custom operators a host hands the engine.

#include <functional>
#include <map>
#include <string>

#include "values/value.h"
#include "platform/result.h"

namespace pelg {

/// A host's custom operator: plain argument values in, a value or an error out.
using Operator = std::function<Result<Value>(const List& args)>;
/// Custom operators by name (each beginning "x-").
using Operators = std::map<std::string, Operator, std::less<>>;

}  // namespace pelg
