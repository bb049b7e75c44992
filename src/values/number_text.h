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
  bool Negative = false;
  std::string_view Integer;   ///< the digits before the point
  bool Point = false;
  std::string_view Fraction;  ///< the digits after the point
  bool ExponentMark = false;  ///< an "e" or "E" follows the mantissa
  bool ExponentNegative = false;
  std::string_view Exponent;  ///< the digits after the mark and its sign
  size_t Size = 0;            ///< the bytes that have the shape
  /// The integer and fraction digits read as one whole number, modulo 2^64:
  /// exact while there are at most 19 of them.
  uint64_t Mantissa = 0;

  /// Whether the parts are a JSON number literal: integer digits without a
  /// leading zero (unless "0" alone), and digits after a point and after an
  /// exponent mark.
  bool json() const {
    return !Integer.empty() && (Integer.size() == 1 || Integer[0] != '0') && (!Point || !Fraction.empty()) &&
           (!ExponentMark || !Exponent.empty());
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
    uint64_t m = parts.Mantissa;
    for (unsigned d; p != end && (d = static_cast<unsigned>(*p - '0')) <= 9; ++p) m = m * 10 + d;
    parts.Mantissa = m;
    return std::string_view(start, static_cast<size_t>(p - start));
  };
  if (p != end && *p == '-') {
    parts.Negative = true;
    ++p;
  }
  parts.Integer = mantissaDigits();
  if (p != end && *p == '.') {
    parts.Point = true;
    ++p;
    parts.Fraction = mantissaDigits();
  } else {
    parts.Fraction = std::string_view(p, 0);
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    parts.ExponentMark = true;
    ++p;
    if (p != end && (*p == '+' || *p == '-')) parts.ExponentNegative = *p++ == '-';
    const char* start = p;
    while (p != end && static_cast<unsigned>(*p - '0') <= 9) ++p;
    parts.Exponent = std::string_view(start, static_cast<size_t>(p - start));
  } else {
    parts.Exponent = std::string_view(p, 0);
  }
  parts.Size = static_cast<size_t>(p - begin);
  return parts;
}

/// The common number texts of data, such as 150.5, -3 or 10: at most 19
/// digits, no exponent, read straight into a machine-word coefficient.
struct ShortNumber {
  uint64_t Coefficient = 0;
  int Fraction = 0;  // digits after the point
  bool Negative = false;
};
/// Reads such a text; false for any other text (Decimal::parse reads those).
inline bool readShortNumber(std::string_view t, ShortNumber& out) {
  NumberParts parts = scanNumber(t);
  size_t digits = parts.Integer.size() + parts.Fraction.size();
  if (parts.Size != t.size() || parts.ExponentMark || digits == 0 || digits > 19) return false;
  out.Negative = parts.Negative;
  out.Coefficient = parts.Mantissa;
  out.Fraction = static_cast<int>(parts.Fraction.size());
  return true;
}

/// Reads a text that its short form spells back exactly (JSON digits: no
/// leading zero, a digit after a point), so that the form alone can stand for
/// it; false for any other text.
inline bool readSpelledShortNumber(std::string_view t, ShortNumber& out) {
  NumberParts parts = scanNumber(t);
  size_t digits = parts.Integer.size() + parts.Fraction.size();
  if (parts.Size != t.size() || parts.ExponentMark || digits > 19 || !parts.json()) return false;
  out.Negative = parts.Negative;
  out.Coefficient = parts.Mantissa;
  out.Fraction = static_cast<int>(parts.Fraction.size());
  return true;
}
/// The length of the text a spelled short form stands for.
size_t shortNumberSize(const ShortNumber& n);
/// Appends the text a spelled short form stands for.
void appendShortNumber(std::string& out, const ShortNumber& n);

/// The whole text matches the JSON number grammar.
bool validNumber(std::string_view text);

/// What a decimal number text reads as: the nearest double, or why there is none.
struct DoubleReading {
  enum Kind { Number, TooLarge, NotANumber };
  Kind Is = NotANumber;
  double Value = 0;  ///< the nearest double; for TooLarge, an infinity of the text's sign
};
/// The one reading of decimal text as a double, for every reader of numbers that
/// computes in floating point: [+|-] digits [. digits] [(e|E) [+|-] digits], with a
/// digit before or after the point and nothing else (no blanks, "inf", "nan" or
/// hexadecimal). The nearest double, ties to even; a magnitude below the least
/// double reads as a zero of its sign (the nearest), one beyond the greatest is
/// TooLarge.
DoubleReading readDoubleText(std::string_view text);
/// The shortest text of the nearest double; errors for bad text and overflow.
Result<std::string> number(std::string_view text);
/// formatFloat of a finite double; NaN and infinities are errors.
Result<std::string> floatNumber(double x);
/// Shortest round-trip digits: exponent form below 1e-6 and from 1e21, else plain.
std::string formatFloat(double x);

}  // namespace pelg
