#pragma once
// Settings from the environment. Most settings read an empty value as unset
// (envInt, envText); envValue keeps the two apart for those where an empty
// value means something of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace pelg {

/// The variable's value, blanks trimmed: the default when unset or empty, the number when it
/// is a decimal whole number above 0 (optional sign, 64-bit range); else the error
/// "<name> must be a positive whole number, not <quoted value>".
Result<int64_t> envInt(std::string_view name, int64_t fallback);

/// The variable's value unchanged, or "" when it is unset: an empty value reads as unset.
std::string envText(const char* name);

/// The variable's value unchanged, an empty one too, or nothing when it is unset.
std::optional<std::string> envValue(const char* name);

}  // namespace pelg
