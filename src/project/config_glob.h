#pragma once
// The glob language of rules.include, also used for the marker files that show
// a project's languages.

#include <string_view>

namespace pelg::project {

/// Whether the "/"-separated path matches the pattern: each element a file-name
/// wildcard ("*", "?", "[...]" with ranges and "^" negation, "\" escapes), and
/// "**" for any number of elements. A malformed element matches nothing.
bool globMatch(std::string_view pattern, std::string_view path);

}  // namespace pelg::project
