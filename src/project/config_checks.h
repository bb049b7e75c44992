#pragma once
// The checks of a decoded configuration: the format version, channels,
// languages, agent tools and the analysis limits.

#include <string>

#include "platform/result.h"
#include "project/config.h"

namespace pelg::project {

/// The checks in order; the first failure is the result, its text beginning with the path.
Status checkConfig(const std::string& path, const Config& config);

}  // namespace pelg::project
