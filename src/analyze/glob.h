#pragma once
// The path globs of analysis (include, exclude, features).

#include <string_view>

namespace pelg::analyze {

/// Whether a "/"-separated relative path matches the glob. Both are split at
/// "/" (empty segments kept); a pattern segment "**" matches any number of path
/// segments, none included; any other segment matches exactly one path segment
/// as a shell pattern: "*" any run of characters, "?" one character, "[...]" a
/// class with ranges and "^" for negation; a backslash is an ordinary
/// character. A glob with a malformed segment matches nothing.
bool glob(std::string_view pattern, std::string_view path);

}  // namespace pelg::analyze
