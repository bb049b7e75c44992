#pragma once
// Runs of plain string content in JSON text, passed over a word at a time: the
// reader and the writer look at each byte only where a run ends.

#include <array>
#include <cstdint>
#include <cstring>

namespace pelg::json_text {

// Bytes that end a run of plain string content under minimal escaping: quote,
// backslash and control bytes; with the UTF-8 check, also every byte from 0x80.
template <bool kCheckUTF8>
constexpr std::array<bool, 256> kStop = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 0x20; ++b) t[b] = true;
  t['"'] = true;
  t['\\'] = true;
  if (kCheckUTF8) {
    for (int b = 0x80; b < 0x100; ++b) t[b] = true;
  }
  return t;
}();

// Whether any of the eight bytes stops a run: is below 0x20, a quote or a
// backslash, or (with the UTF-8 check) at least 0x80. Exact for the word as a
// whole, which is all that is asked.
template <bool kCheckUTF8>
bool anyStop(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  uint64_t quote = x ^ (kOnes * '"');
  uint64_t backslash = x ^ (kOnes * '\\');
  uint64_t below = (x - kOnes * 0x20) & ~x;
  uint64_t hits = below | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
  if (kCheckUTF8) hits |= x;
  return (hits & kHigh) != 0;
}

// The end of the run of plain bytes that starts at p: the first byte that
// stops it, or end.
template <bool kCheckUTF8>
const char* plainRun(const char* p, const char* end) {
  for (uint64_t word; end - p >= 8; p += 8) {
    std::memcpy(&word, p, 8);
    if (anyStop<kCheckUTF8>(word)) break;
  }
  while (p < end && !kStop<kCheckUTF8>[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

}  // namespace pelg::json_text
