#include "analyze/glob.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/utf8.h"

namespace pelg::analyze {

namespace {

// One element of a segment pattern.
struct Token {
  enum Kind { Char, Any, Star, Class };
  explicit Token(Kind kind, char32_t cp = 0) : kind(kind), cp(cp) {}
  Kind kind;
  char32_t cp = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool matches(char32_t c) const {
    switch (kind) {
      case Char: return c == cp;
      case Any: return true;
      case Star: return false;
      case Class: {
        bool in = false;
        for (auto [lo, hi] : ranges) in = in || (lo <= c && c <= hi);
        return in != negated;
      }
    }
    return false;
  }
};

// The tokens of a segment, or nothing when it is malformed.
std::optional<std::vector<Token>> tokens(std::string_view segment) {
  std::u32string cps = utf8::codePoints(segment);
  std::vector<Token> out;
  for (size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c == '*') {
      out.emplace_back(Token::Star);
    } else if (c == '?') {
      out.emplace_back(Token::Any);
    } else if (c == '[') {
      Token t(Token::Class);
      ++i;
      if (i < cps.size() && cps[i] == '^') {
        t.negated = true;
        ++i;
      }
      for (;;) {
        if (i >= cps.size()) return std::nullopt;  // no closing bracket
        if (cps[i] == ']' && !t.ranges.empty()) break;
        char32_t lo = cps[i];
        if (lo == '-' || lo == ']') return std::nullopt;
        char32_t hi = lo;
        if (i + 1 < cps.size() && cps[i + 1] == '-') {
          if (i + 2 >= cps.size() || cps[i + 2] == '-' || cps[i + 2] == ']') return std::nullopt;
          hi = cps[i + 2];
          i += 2;
        }
        t.ranges.emplace_back(lo, hi);
        ++i;
      }
      out.push_back(std::move(t));
    } else if (c == ']') {
      return std::nullopt;
    } else {
      out.emplace_back(Token::Char, c);
    }
  }
  return out;
}

// Whether the segment's code points match the tokens: backtracking to the last star.
bool matchSegment(const std::vector<Token>& pattern, std::u32string_view text) {
  size_t p = 0, t = 0;
  size_t starP = std::string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p].kind == Token::Star) {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && pattern[p].matches(text[t])) {
      ++p;
      ++t;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p].kind == Token::Star) ++p;
  return p == pattern.size();
}

}  // namespace

bool Glob(std::string_view pattern, std::string_view path) {
  std::vector<std::string_view> patternParts = splitAt(pattern, '/');
  std::vector<std::string_view> pathParts = splitAt(path, '/');
  std::vector<std::optional<std::vector<Token>>> compiled;
  for (std::string_view part : patternParts) {
    if (part == "**") {
      compiled.emplace_back(std::vector<Token>{});
      continue;
    }
    auto t = tokens(part);
    if (!t) return false;
    compiled.push_back(std::move(t));
  }
  std::vector<std::u32string> texts;
  for (std::string_view part : pathParts) texts.push_back(utf8::codePoints(part));

  // reach[j]: the first i pattern segments can consume the first j path segments.
  size_t n = texts.size();
  std::vector<char> reach(n + 1, 0);
  reach[0] = 1;
  for (size_t i = 0; i < patternParts.size(); ++i) {
    std::vector<char> next(n + 1, 0);
    if (patternParts[i] == "**") {
      bool any = false;
      for (size_t j = 0; j <= n; ++j) {
        any = any || reach[j];
        next[j] = any;
      }
    } else {
      for (size_t j = 0; j < n; ++j) {
        if (reach[j] && matchSegment(*compiled[i], texts[j])) next[j + 1] = 1;
      }
    }
    reach.swap(next);
  }
  return reach[n] != 0;
}

}  // namespace pelg::analyze
