#pragma once
// Identifier fragments for ruleset ids and file names.

#include <string>
#include <string_view>

namespace pelg::project {

/// The text lower-cased, each run of characters other than a-z and 0-9 made one "-",
/// "-" trimmed at both ends; "project" when nothing is left, "p-" in front of a leading digit.
std::string slug(std::string_view text);

}  // namespace pelg::project
