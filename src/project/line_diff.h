#pragma once
// How a proposed file would change the project's file, line by line.

#include <cstddef>
#include <string>
#include <string_view>

namespace pelg::project {

/// The most line pairs lineDiff compares; beyond it the table would be too big.
inline constexpr size_t kMaxDiffPairs = 4000000;

/// Every line of both texts (split at each line feed) along a longest common
/// subsequence: "  " for a kept line, "- " removed, "+ " added, a removal before
/// an addition on a tie; no numbers, no hunks. "(too large to diff; showing
/// nothing)" when the line counts multiply to more than kMaxDiffPairs.
std::string lineDiff(std::string_view oldText, std::string_view newText);

}  // namespace pelg::project
