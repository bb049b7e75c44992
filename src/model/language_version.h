#pragma once
// The versions this program speaks: the language version it implements and
// the bundle format it writes.

#include <cstdint>
#include <string_view>

namespace pelg {

inline constexpr std::string_view kLanguageVersion = "1.1.0";
inline constexpr int64_t kLanguageMajor = 1;
inline constexpr int64_t kLanguageMinor = 1;
inline constexpr std::string_view kBundleFormatVersion = "1.0.0";

}  // namespace pelg
