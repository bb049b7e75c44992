#pragma once
// The program version that the entry records before anything else runs.

#include <string>
#include <string_view>

namespace pelg::project {

/// The version of this release; the entry records it at start.
inline constexpr std::string_view kReleaseVersion = "1.0.0-alpha.11";

/// Records the program version (called once by the entry, before any command runs).
void setProgramVersion(std::string version);
/// The recorded program version; empty when none was recorded.
const std::string& programVersion();
/// The recorded program version, or kReleaseVersion when none was recorded.
std::string engineVersion();

}  // namespace pelg::project
