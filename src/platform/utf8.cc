#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

namespace pelg::utf8 {

namespace {

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Well-formed sequences only: no overlong forms, no surrogates, nothing above
// U+10FFFF. A lead byte whose sequence is broken counts alone as one U+FFFD, so
// the bytes after it are decoded afresh.
Rune decode(std::string_view s, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  size_t left = s.size() - pos;
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  const Rune bad{kReplacement, 1};
  if (b0 < 0xC2 || b0 > 0xF4) return bad;
  if (b0 < 0xE0) {
    if (left < 2 || !continuation(p[1])) return bad;
    return {static_cast<char32_t>((b0 & 0x1F) << 6 | (p[1] & 0x3F)), 2};
  }
  // The second byte's range depends on the lead (excludes overlongs and surrogates).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  else if (b0 == 0xED) hi = 0x9F;
  else if (b0 == 0xF0) lo = 0x90;
  else if (b0 == 0xF4) hi = 0x8F;
  if (left < 2 || p[1] < lo || p[1] > hi) return bad;
  if (b0 < 0xF0) {
    if (left < 3 || !continuation(p[2])) return bad;
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3};
  }
  if (left < 4 || !continuation(p[2]) || !continuation(p[3])) return bad;
  return {static_cast<char32_t>((b0 & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F)),
          4};
}

std::u32string codePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = decode(s, i);
    out.push_back(r.Cp);
    i += r.Size;
  }
  return out;
}

size_t count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      i += decode(s, i).Size;
    }
  }
  return n;
}

bool valid(std::string_view s) {
  size_t i = 0;
  // ASCII eight bytes at a time: most texts are ASCII throughout.
  for (uint64_t word = 0; i + 8 <= s.size(); i += 8) {
    std::memcpy(&word, s.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Rune r = decode(s, i);
    if (r.Cp == kReplacement && r.Size == 1) return false;
    i += r.Size;
  }
  return true;
}

void append(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void appendValid(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Rune r = decode(s, i);
    if (r.Cp == kReplacement && r.Size == 1) {
      append(out, kReplacement);
    } else {
      out.append(s.substr(i, r.Size));
    }
    i += r.Size;
  }
}

std::string_view cutAtBoundary(std::string_view s, size_t n) {
  if (n >= s.size()) return s;
  // Only a valid sequence that starts in the last three bytes before n can
  // straddle the cut; the first byte that is no continuation byte decides.
  for (size_t k = 1; k <= 3 && k <= n; ++k) {
    size_t start = n - k;
    if (continuation(static_cast<unsigned char>(s[start]))) continue;
    Rune r = decode(s, start);
    bool straddles = !(r.Cp == kReplacement && r.Size == 1) && start + r.Size > n;
    return straddles ? s.substr(0, start) : s.substr(0, n);
  }
  return s.substr(0, n);
}

}  // namespace pelg::utf8
