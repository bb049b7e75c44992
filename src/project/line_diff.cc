/*
 * Produces a plain line diff: both texts are split at line feeds, a table of
 * longest-common-subsequence lengths is filled from the ends backward, and a forward walk over it
 * emits kept, removed and added lines.
 */
#include "project/line_diff.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pelg::project {

namespace {

// A text ending in a line feed yields a last empty element ("ab\n" gives "ab" and ""), and an
// empty text yields one empty line, so both vectors hold at least one entry.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

void emit(std::string& out, const char* mark, std::string_view line) {
  out += mark;
  out.append(line);
  out += '\n';
}

}  // namespace

std::string lineDiff(std::string_view oldText, std::string_view newText) {
  std::vector<std::string_view> a = lines(oldText);
  std::vector<std::string_view> b = lines(newText);
  const size_t n = a.size(), m = b.size();  // both at least 1
  // Tested before any table is made; the division keeps huge counts from overflowing.
  if (n > kMaxDiffPairs / m) return "(too large to diff; showing nothing)\n";

  const size_t width = m + 1;
  std::vector<uint32_t> L((n + 1) * width, 0);
  auto at = [&](size_t i, size_t j) -> uint32_t& { return L[i * width + j]; };
  // at(i, j) ends up as the common-subsequence length of a[i..] and b[j..]; row n and column m
  // stay 0 as the base.
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      if (a[i] == b[j]) at(i, j) = at(i + 1, j + 1) + 1;
      else at(i, j) = std::max(at(i + 1, j), at(i, j + 1));
    }
  }

  std::string out;
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      emit(out, "  ", a[i]);
      ++i;
      ++j;
    } else if (i >= n) {
      emit(out, "+ ", b[j++]);
    } else if (j >= m || at(i + 1, j) >= at(i, j + 1)) {
      emit(out, "- ", a[i++]);
    } else {
      emit(out, "+ ", b[j++]);
    }
  }
  return out;
}

}  // namespace pelg::project
