#pragma once
// Settings from the environment.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace pelg::project {

/// The variable's value, blanks trimmed: the default when unset or empty, the number when it
/// is a decimal whole number above 0 (optional sign, 64-bit range); else the error
/// "<name> must be a positive whole number, not <quoted value>".
Result<int64_t> envInt(std::string_view name, int64_t fallback);

/// The variable's value unchanged, or "" when it is unset.
std::string envText(const char* name);

}  // namespace pelg::project
