/*
 * Joins words into a line that a POSIX shell splits back into the same words.
 */
#include "project/shell_join.h"

#include <string_view>

namespace pelg::project {

namespace {

constexpr std::string_view kSpecial = " \t\"'$`\\|&;<>()*?[]{}~";

}  // namespace

std::string shellJoin(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    if (!word.empty() && word.find_first_of(kSpecial) == std::string::npos) {
      out += word;
      continue;
    }
    out += '\'';
    for (char c : word) {
      if (c == '\'') {
        // A quote ends the quoting, is escaped, and then quoting reopens: it's becomes 'it'\''s'.
        out += "'\\''";
      } else {
        out += c;
      }
    }
    out += '\'';
  }
  return out;
}

}  // namespace pelg::project
