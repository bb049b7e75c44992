#pragma once
// Runs of plain string content in JSON text, passed over a word at a time: the
// reader and the writer look at each byte only where a run ends.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace pelg::json_text {

// The digits of \u escapes and of bytes named in messages.
inline constexpr char kHex[] = "0123456789abcdef";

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

// The bytes of x that stop a run (below 0x20, a quote or a backslash, or with
// the UTF-8 check at least 0x80), each marked by its high bit. A stopping byte
// may mark the bytes above it too (a borrow carries), but the lowest mark is
// always the first stopping byte, and a word without one has no mark.
template <bool kCheckUTF8>
uint64_t stops(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  uint64_t quote = x ^ (kOnes * '"');
  uint64_t backslash = x ^ (kOnes * '\\');
  uint64_t below = (x - kOnes * 0x20) & ~x;
  uint64_t hits = below | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
  if (kCheckUTF8) hits |= x;
  return hits & kHigh;
}

template <class Word>
Word loadWord(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The end of the run of plain bytes that starts at p: the first byte that
// stops it, or end. Words are read in memory order, so where the lowest mark
// falls is where the run ends; the last few bytes are read as two loads of a
// smaller word each (the second ending at end), never past end.
template <bool kCheckUTF8>
[[gnu::always_inline]] inline const char* plainRun(const char* p, const char* end) {
  if constexpr (std::endian::native != std::endian::little) {
    while (p < end && !kStop<kCheckUTF8>[static_cast<unsigned char>(*p)]) ++p;
    return p;
  }
  for (; end - p >= 8; p += 8) {
    if (uint64_t hit = stops<kCheckUTF8>(loadWord<uint64_t>(p))) return p + std::countr_zero(hit) / 8;
  }
  auto left = static_cast<size_t>(end - p);
  if (left == 0) return end;
  // The bytes of p in the low half of the word, those that end at end in the
  // high half: the two overlap when fewer than twice the half are left, and a
  // byte in both stops the run in the low half first.
  uint64_t word;
  size_t half;
  if (left >= 4) {
    word = loadWord<uint32_t>(p) | static_cast<uint64_t>(loadWord<uint32_t>(end - 4)) << 32;
    half = 4;
  } else if (left >= 2) {
    word = loadWord<uint16_t>(p) | static_cast<uint64_t>(loadWord<uint16_t>(end - 2)) << 16;
    half = 2;
  } else {
    return kStop<kCheckUTF8>[static_cast<unsigned char>(*p)] ? p : end;
  }
  // The high half's marks count only up to its top byte: the bytes above it
  // are zero, which read as stopping bytes.
  uint64_t hit = stops<kCheckUTF8>(word) & (half == 4 ? ~uint64_t{0} : uint64_t{0xFFFFFFFF});
  if (hit == 0) return end;
  auto at = static_cast<size_t>(std::countr_zero(hit) / 8);
  return at < half ? p + at : end - 2 * half + at;
}

}  // namespace pelg::json_text
