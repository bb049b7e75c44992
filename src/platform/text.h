#pragma once
// Small text helpers that several layers need: joining, padding, splitting,
// trimming, replacing, ASCII case, the sorted keys of a map.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelg {

/// Whether the byte is one of the ASCII digits "0" to "9".
inline bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

/// Not empty and only ASCII digits.
bool isDigits(std::string_view text);

/// The items with the separator between each two.
std::string joined(const std::vector<std::string>& items, std::string_view separator);

/// The text padded with blanks on the right to width bytes (as "%-*s" does);
/// a longer text stays whole.
std::string padded(std::string_view text, size_t width);

/// The pieces of the text between separators: one more than there are
/// separators, empty pieces kept. The views point into text.
std::vector<std::string_view> splitAt(std::string_view text, char separator);

/// The byte lower-cased when it is one of the ASCII letters "A" to "Z".
inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// The text with the ASCII letters "A" to "Z" lower-cased; other bytes stay.
std::string asciiLower(std::string_view text);

/// Whether the texts are equal once their ASCII letters are lower-cased.
bool asciiCaseEqual(std::string_view a, std::string_view b);

/// The ASCII blanks: space, tab, line feed, carriage return, form feed, vertical tab.
inline constexpr std::string_view kASCIIBlanks = " \t\n\r\f\v";

/// The text without the bytes of set (by default the ASCII blanks) at either end.
std::string_view trimBlanks(std::string_view text, std::string_view set = kASCIIBlanks);

/// Whether the text holds only characters of the set (an empty text does).
inline bool allBlank(std::string_view text, std::string_view set = kASCIIBlanks) {
  return text.find_first_not_of(set) == std::string_view::npos;
}

/// The text without the bytes of set (by default the ASCII blanks) at its end.
std::string_view trimTrailing(std::string_view text, std::string_view set = kASCIIBlanks);

/// The text with every occurrence of from replaced by to, from left to right;
/// what was put in is not searched again. An empty from replaces nothing.
std::string replacedAll(std::string_view text, std::string_view from, std::string_view to);

/// Reads a decimal whole number with an optional sign, within the range of int64_t;
/// false when the text is anything else.
bool parseWhole(std::string_view text, int64_t& number);

/// The bytes with every CR LF pair turned into one LF.
std::string withLFLineEnds(std::string_view bytes);

/// The keys of a map with text keys, in ascending byte order.
template <class Map>
std::vector<std::string> sortedKeys(const Map& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.emplace_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace pelg
