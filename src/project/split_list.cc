/*
 * Reads a comma-list option into distinct lower-cased items, or into all the known names when
 * "all" appears.
 */
#include "project/split_list.h"

#include <algorithm>

#include "platform/text.h"

namespace pelg::project {

std::vector<std::string> splitList(std::string_view text, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (std::string_view piece : splitAt(text, ',')) {
    std::string item = asciiLower(trimBlanks(piece));
    // Returns at once, so any items before or after "all" are ignored.
    if (item == "all") return names;
    if (item.empty() || std::find(out.begin(), out.end(), item) != out.end()) continue;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace pelg::project
