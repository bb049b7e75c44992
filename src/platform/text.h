#pragma once
// Small text helpers that several layers need: joining, padding, splitting.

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

/// The text with the ASCII letters "A" to "Z" lower-cased; other bytes stay.
std::string asciiLower(std::string_view text);

/// Whether the texts are equal once their ASCII letters are lower-cased.
bool asciiCaseEqual(std::string_view a, std::string_view b);

/// The text without the ASCII blanks (" \t\n\r\f\v") at either end.
std::string_view trimBlanks(std::string_view text);

/// Reads a decimal whole number with an optional sign, within the range of int64_t;
/// false when the text is anything else.
bool parseWhole(std::string_view text, int64_t& number);

/// The bytes with every CR LF pair turned into one LF.
std::string lf(std::string_view bytes);

}  // namespace pelg
