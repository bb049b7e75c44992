#include "cli/config_glob.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "platform/utf8.h"

namespace pelg::cli {

namespace {

// One element of the standard file-name wildcard language: "*", "?", "[...]"
// with ranges and "^" negation, and "\" escapes. A malformed element matches nothing.
struct ElementPattern {
  enum Kind { Literal, AnyRun, AnyOne, Class };
  struct Range {
    char32_t lo, hi;
  };
  struct Token {
    Kind kind;
    char32_t ch = 0;
    bool negated = false;
    std::vector<Range> ranges = {};
  };
  std::vector<Token> tokens;
  bool valid = true;
};

ElementPattern compileElement(std::string_view p) {
  ElementPattern out;
  size_t i = 0;
  auto next = [&](char32_t& cp) -> bool {
    if (i >= p.size()) return false;
    utf8::Rune r = utf8::decode(p, i);
    cp = r.cp;
    i += r.size;
    return true;
  };
  // A class character: "\" escapes the next one; "-" and "]" must be escaped.
  auto classChar = [&](char32_t& cp) -> bool {
    if (i >= p.size() || p[i] == '-' || p[i] == ']') return false;
    if (p[i] == '\\') {
      ++i;
      if (i >= p.size()) return false;
    }
    return next(cp);
  };
  while (i < p.size()) {
    char c = p[i];
    if (c == '*') {
      ++i;
      out.tokens.push_back({ElementPattern::AnyRun});
    } else if (c == '?') {
      ++i;
      out.tokens.push_back({ElementPattern::AnyOne});
    } else if (c == '[') {
      ++i;
      ElementPattern::Token t{ElementPattern::Class};
      if (i < p.size() && p[i] == '^') {
        t.negated = true;
        ++i;
      }
      bool closed = false;
      while (i < p.size()) {
        if (p[i] == ']' && !t.ranges.empty()) {
          ++i;
          closed = true;
          break;
        }
        char32_t lo = 0, hi = 0;
        if (!classChar(lo)) break;
        hi = lo;
        if (i < p.size() && p[i] == '-') {
          ++i;
          if (!classChar(hi)) break;
        }
        t.ranges.push_back({lo, hi});
      }
      if (!closed) {
        out.valid = false;
        return out;
      }
      out.tokens.push_back(std::move(t));
    } else {
      if (c == '\\') {
        ++i;
        if (i >= p.size()) {
          out.valid = false;
          return out;
        }
      }
      ElementPattern::Token t{ElementPattern::Literal};
      next(t.ch);
      out.tokens.push_back(std::move(t));
    }
  }
  return out;
}

bool matchElement(const ElementPattern& pat, std::string_view name) {
  if (!pat.valid) return false;
  std::u32string s = utf8::codePoints(name);
  const auto& tk = pat.tokens;
  auto one = [&](const ElementPattern::Token& t, char32_t c) {
    switch (t.kind) {
      case ElementPattern::Literal: return t.ch == c;
      case ElementPattern::AnyOne: return true;
      case ElementPattern::Class: {
        bool in = false;
        for (const auto& r : t.ranges) {
          if (r.lo <= c && c <= r.hi) in = true;
        }
        return in != t.negated;
      }
      case ElementPattern::AnyRun: return false;
    }
    return false;
  };
  // Greedy matching with one backtrack point for the last "*": linear in practice.
  size_t pi = 0, si = 0, starP = std::string::npos, starS = 0;
  while (si < s.size()) {
    if (pi < tk.size() && tk[pi].kind == ElementPattern::AnyRun) {
      starP = pi++;
      starS = si;
    } else if (pi < tk.size() && one(tk[pi], s[si])) {
      ++pi;
      ++si;
    } else if (starP != std::string::npos) {
      pi = starP + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (pi < tk.size() && tk[pi].kind == ElementPattern::AnyRun) ++pi;
  return pi == tk.size();
}

// Pattern elements against path elements. Computed as a table over (pattern
// position, path position) instead of by recursion, so that patterns with many
// "**" cost neither stack nor exponential time.
bool matchSegments(const std::vector<std::string_view>& pattern, const std::vector<std::string_view>& path) {
  const size_t P = pattern.size(), N = path.size();
  std::vector<ElementPattern> compiled(P);
  for (size_t i = 0; i < P; ++i) {
    if (pattern[i] != "**") compiled[i] = compileElement(pattern[i]);
  }
  // row[j]: pattern elements i.. match path elements j..; computed from the last pattern element back.
  std::vector<char> row(N + 1, 0), next(N + 1, 0);
  next[N] = 1;  // no pattern elements left: a match exactly when no path elements are left
  for (size_t i = P; i-- > 0;) {
    if (pattern[i] == "**") {
      // matches when the rest matches at j or at any later position
      char any = 0;
      for (size_t j = N + 1; j-- > 0;) {
        any = any || next[j];
        row[j] = any;
      }
    } else {
      for (size_t j = 0; j <= N; ++j) {
        row[j] = j < N && next[j + 1] && matchElement(compiled[i], path[j]);
      }
    }
    std::swap(row, next);
  }
  return next[0] != 0;
}

}  // namespace

bool globMatch(std::string_view pattern, std::string_view path) {
  return matchSegments(splitAt(pattern, '/'), splitAt(path, '/'));
}

}  // namespace pelg::cli
