#pragma once
// The comma-list reader of the options that name tools, clients or languages.

#include <string>
#include <string_view>
#include <vector>

namespace pelg::project {

/// The text split at ",", each piece lower-cased and trimmed of blanks; empty pieces
/// and repeats are dropped, first appearances kept in order. A piece "all" anywhere
/// gives a copy of names instead. Pieces that are not among names stay: the caller
/// judges them.
std::vector<std::string> splitList(std::string_view text, const std::vector<std::string>& names);

}  // namespace pelg::project
