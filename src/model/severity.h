#pragma once
// The order of finding severities.

#include <string_view>

namespace pelg {

/// info 0, warning 1, error 2; -1 for anything else.
int severityRank(std::string_view severity);

}  // namespace pelg
