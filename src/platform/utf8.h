#pragma once
// UTF-8 decoding where every byte that is not part of a valid sequence counts
// as one U+FFFD, so a text of n invalid bytes has n code points.

#include <cstddef>
#include <string>
#include <string_view>

namespace pelg::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t Cp;  // the code point, or U+FFFD for an invalid byte
  size_t Size;  // bytes taken: 1 to 4 (1 for an invalid byte)
};

/// Decodes the code point that starts at byte pos (pos < s.size()).
Rune decode(std::string_view s, size_t pos);
/// The text as code points.
std::u32string codePoints(std::string_view s);
/// The number of code points (each invalid byte counts one).
size_t count(std::string_view s);
/// Whether the text is valid UTF-8.
bool valid(std::string_view s);
/// Appends the UTF-8 encoding of cp (surrogates and values above U+10FFFF as U+FFFD).
void append(std::string& out, char32_t cp);
/// Appends the text with each byte that is not part of a valid sequence as U+FFFD
/// (one for each such byte, as decode counts them); the valid sequences as they are.
void appendValid(std::string& out, std::string_view s);
/// Whether cp is an explicit bidirectional control: an embedding, override or
/// pop (U+202A to U+202E) or an isolate (U+2066 to U+2069). Shown raw, one
/// reorders the text after it, so that a name can make a line read otherwise
/// than it is written.
constexpr bool isBidiControl(char32_t cp) { return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069); }
/// The longest prefix of at most n bytes that does not end inside a valid multi-byte character.
std::string_view cutAtBoundary(std::string_view s, size_t n);

}  // namespace pelg::utf8
