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
  /// The integer and fraction digits read as one whole number, modulo 2^64:
  /// exact while there are at most 19 of them.
  uint64_t mantissa = 0;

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
  // Pointers, not indexes, and the mantissa read on the way: this runs for
  // every number an evaluation compares.
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  NumberParts parts;
  auto mantissaDigits = [&] {
    const char* start = p;
    uint64_t m = parts.mantissa;
    for (unsigned d; p != end && (d = static_cast<unsigned>(*p - '0')) <= 9; ++p) m = m * 10 + d;
    parts.mantissa = m;
    return std::string_view(start, static_cast<size_t>(p - start));
  };
  if (p != end && *p == '-') {
    parts.negative = true;
    ++p;
  }
  parts.integer = mantissaDigits();
  if (p != end && *p == '.') {
    parts.point = true;
    ++p;
    parts.fraction = mantissaDigits();
  } else {
    parts.fraction = std::string_view(p, 0);
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    parts.exponentMark = true;
    ++p;
    if (p != end && (*p == '+' || *p == '-')) parts.exponentNegative = *p++ == '-';
    const char* start = p;
    while (p != end && static_cast<unsigned>(*p - '0') <= 9) ++p;
    parts.exponent = std::string_view(start, static_cast<size_t>(p - start));
  } else {
    parts.exponent = std::string_view(p, 0);
  }
  parts.size = static_cast<size_t>(p - begin);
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
  out.negative = parts.negative;
  out.coefficient = parts.mantissa;
  out.fraction = static_cast<int>(parts.fraction.size());
  return true;
}

/// Reads a text that its short form spells back exactly (JSON digits: no
/// leading zero, a digit after a point), so that the form alone can stand for
/// it; false for any other text.
inline bool readSpelledShortNumber(std::string_view t, ShortNumber& out) {
  NumberParts parts = scanNumber(t);
  size_t digits = parts.integer.size() + parts.fraction.size();
  if (parts.size != t.size() || parts.exponentMark || digits > 19 || !parts.json()) return false;
  out.negative = parts.negative;
  out.coefficient = parts.mantissa;
  out.fraction = static_cast<int>(parts.fraction.size());
  return true;
}
/// The length of the text a spelled short form stands for.
size_t shortNumberSize(const ShortNumber& n);
/// Appends the text a spelled short form stands for.
void appendShortNumber(std::string& out, const ShortNumber& n);

/// The whole text matches the JSON number grammar.
bool validNumber(std::string_view text);
/// The shortest text of the nearest double; errors for bad text and overflow.
Result<std::string> number(std::string_view text);
/// formatFloat of a finite double; NaN and infinities are errors.
Result<std::string> floatNumber(double x);
/// Shortest round-trip digits: exponent form below 1e-6 and from 1e21, else plain.
std::string formatFloat(double x);

}  // namespace pelg
