#include "project/split_list.h"

#include <algorithm>

namespace pelg::cli {

std::vector<std::string> splitList(std::string_view text, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = text.substr(start, comma - start);
    start = comma + 1;

    size_t b = piece.find_first_not_of(" \t\r\n\v\f");
    size_t e = piece.find_last_not_of(" \t\r\n\v\f");
    std::string item = b == std::string_view::npos ? std::string() : std::string(piece.substr(b, e - b + 1));
    for (char& c : item) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (item == "all") return names;
    if (item.empty() || std::find(out.begin(), out.end(), item) != out.end()) continue;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace pelg::cli
