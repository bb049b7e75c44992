#pragma once
// The versions this program speaks: the language version it implements, the
// bundle format it writes, and the form of a version text.

#include <cstdint>
#include <string_view>

namespace re2 { class RE2; }

namespace pelg {

inline constexpr std::string_view kLanguageVersion = "1.1.0";
inline constexpr int64_t kLanguageMajor = 1;
inline constexpr int64_t kLanguageMinor = 1;
inline constexpr std::string_view kBundleFormatVersion = "1.0.0";

/// ^([0-9]+)\.([0-9]+)\.([0-9]+)$
const re2::RE2& versionPattern();

}  // namespace pelg
