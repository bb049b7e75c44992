#include "platform/wildcard.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "platform/utf8.h"

namespace pelg::wildcard {

namespace {

// One element of a wildcard.
struct Token {
  enum Kind { Literal, AnyOne, AnyRun, Class };
  explicit Token(Kind kind, char32_t point = 0) : Type(kind), Point(point) {}
  Kind Type;
  char32_t Point = 0;
  bool Negated = false;
  std::vector<std::pair<char32_t, char32_t>> Ranges;

  bool matches(char32_t c) const {
    switch (Type) {
      case Literal: return c == Point;
      case AnyOne: return true;
      case AnyRun: return false;
      case Class: {
        bool in = false;
        for (auto [lo, hi] : Ranges) in = in || (lo <= c && c <= hi);
        return in != Negated;
      }
    }
    return false;
  }
};

// The tokens of one element, or nothing when it is malformed.
std::optional<std::vector<Token>> tokens(std::string_view element, Syntax syntax) {
  const std::u32string cps = utf8::codePoints(element);
  size_t i = 0;
  // A class character: "-" and "]" only escaped, and only where escapes exist.
  auto classChar = [&](char32_t& cp) -> bool {
    if (i >= cps.size() || cps[i] == '-' || cps[i] == ']') return false;
    if (cps[i] == '\\' && syntax.BackslashEscapes && ++i >= cps.size()) return false;
    cp = cps[i++];
    return true;
  };
  std::vector<Token> out;
  while (i < cps.size()) {
    char32_t c = cps[i++];
    if (c == '*') {
      out.emplace_back(Token::AnyRun);
    } else if (c == '?') {
      out.emplace_back(Token::AnyOne);
    } else if (c == '[') {
      Token t(Token::Class);
      if (i < cps.size() && cps[i] == '^') {
        t.Negated = true;
        ++i;
      }
      for (;;) {
        if (i < cps.size() && cps[i] == ']' && !t.Ranges.empty()) break;
        char32_t lo = 0, hi = 0;
        if (!classChar(lo)) return std::nullopt;  // unclosed, or a bare "-" or "]"
        hi = lo;
        if (i < cps.size() && cps[i] == '-') {
          ++i;
          if (!classChar(hi)) return std::nullopt;
        }
        t.Ranges.emplace_back(lo, hi);
      }
      ++i;  // the closing "]"
      out.push_back(std::move(t));
    } else if (c == ']' && !syntax.StrayBracketIsLiteral) {
      return std::nullopt;
    } else {
      if (c == '\\' && syntax.BackslashEscapes) {
        if (i >= cps.size()) return std::nullopt;
        c = cps[i++];
      }
      out.emplace_back(Token::Literal, c);
    }
  }
  return out;
}

// Whether the element's code points match the tokens: greedy, backtracking to
// the last "*" only, so linear in practice.
bool matchElement(const std::vector<Token>& pattern, std::u32string_view text) {
  size_t p = 0, t = 0;
  size_t starP = std::string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p].Type == Token::AnyRun) {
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
  while (p < pattern.size() && pattern[p].Type == Token::AnyRun) ++p;
  return p == pattern.size();
}

}  // namespace

bool matchPath(std::string_view pattern, std::string_view path, Syntax syntax) {
  std::vector<std::string_view> patternParts = splitAt(pattern, '/');
  std::vector<std::vector<Token>> compiled;
  for (std::string_view part : patternParts) {
    if (part == "**") {
      compiled.emplace_back();
      continue;
    }
    auto t = tokens(part, syntax);
    if (!t) return false;
    compiled.push_back(std::move(*t));
  }
  std::vector<std::u32string> texts;
  for (std::string_view part : splitAt(path, '/')) texts.push_back(utf8::codePoints(part));

  // reach[j]: the pattern elements so far can take the first j path elements.
  // A table instead of recursion, so that many "**" cost neither stack nor
  // exponential time.
  const size_t n = texts.size();
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (size_t i = 0; i < patternParts.size(); ++i) {
    std::fill(next.begin(), next.end(), 0);
    if (patternParts[i] == "**") {
      bool any = false;
      for (size_t j = 0; j <= n; ++j) {
        any = any || reach[j];
        next[j] = any;
      }
    } else {
      for (size_t j = 0; j < n; ++j) {
        if (reach[j] && matchElement(compiled[i], texts[j])) next[j + 1] = 1;
      }
    }
    reach.swap(next);
  }
  return reach[n] != 0;
}

}  // namespace pelg::wildcard
