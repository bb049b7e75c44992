#pragma once
// The text form of numbers: JSON number literals and the shortest text of a double.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace pelg {

/// The parts of number text, as far as it has the shape
/// [-] digits [. digits] [(e|E) [+|-] digits], where each run of digits may be
/// empty. Every reader of number text takes its parts from scanNumber; each
/// part views the scanned text.
struct NumberParts {
  bool negative = false;
  std::string_view integer;   ///< the digits before the point
  bool point = false;
  std::string_view fraction;  ///< the digits after the point
  bool exponentMark = false;  ///< an "e" or "E" follows the mantissa
  bool exponentNegative = false;
  std::string_view exponent;  ///< the digits after the mark and its sign
  size_t size = 0;            ///< the bytes that have the shape

  /// Whether the parts are a JSON number literal: integer digits without a
  /// leading zero (unless "0" alone), and digits after a point and after an
  /// exponent mark.
  bool json() const {
    return !integer.empty() && (integer.size() == 1 || integer[0] != '0') && (!point || !fraction.empty()) &&
           (!exponentMark || !exponent.empty());
  }
};

/// The parts of the longest prefix of text that has the shape of number text.
inline NumberParts scanNumber(std::string_view text) {
  auto digits = [&](size_t& i) {
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return text.substr(start, i - start);
  };
  NumberParts parts;
  size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    parts.negative = true;
    ++i;
  }
  parts.integer = digits(i);
  if (i < text.size() && text[i] == '.') {
    parts.point = true;
    ++i;
    parts.fraction = digits(i);
  } else {
    parts.fraction = text.substr(i, 0);
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    parts.exponentMark = true;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) parts.exponentNegative = text[i++] == '-';
    parts.exponent = digits(i);
  } else {
    parts.exponent = text.substr(i, 0);
  }
  parts.size = i;
  return parts;
}

/// The common number texts of data, such as 150.5, -3 or 10: at most 19
/// digits, no exponent, read straight into a machine-word coefficient.
struct ShortNumber {
  uint64_t coefficient = 0;
  int fraction = 0;  // digits after the point
  bool negative = false;
};
/// Reads such a text; false for any other text (Decimal::parse reads those).
inline bool readShortNumber(std::string_view t, ShortNumber& out) {
  NumberParts parts = scanNumber(t);
  size_t digits = parts.integer.size() + parts.fraction.size();
  if (parts.size != t.size() || parts.exponentMark || digits == 0 || digits > 19) return false;
  uint64_t coefficient = 0;
  for (char c : parts.integer) coefficient = coefficient * 10 + static_cast<unsigned>(c - '0');
  for (char c : parts.fraction) coefficient = coefficient * 10 + static_cast<unsigned>(c - '0');
  out.negative = parts.negative;
  out.coefficient = coefficient;
  out.fraction = static_cast<int>(parts.fraction.size());
  return true;
}

/// The whole text matches the JSON number grammar.
bool validNumber(std::string_view text);
/// The shortest text of the nearest double; errors for bad text and overflow.
Result<std::string> number(std::string_view text);
/// formatFloat of a finite double; NaN and infinities are errors.
Result<std::string> floatNumber(double x);
/// Shortest round-trip digits: exponent form below 1e-6 and from 1e21, else plain.
std::string formatFloat(double x);

}  // namespace pelg
