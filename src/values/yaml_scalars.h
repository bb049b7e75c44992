#pragma once
// The two readings of a plain YAML scalar: the YAML 1.2 core schema, which
// decides the value, and the YAML 1.1 reading that older readers still apply.
// A text that the two read differently is not portable.

#include <gmpxx.h>

#include <optional>
#include <string>
#include <string_view>

namespace pelg {

enum class ReadingKind { Null, Bool, Int, Float, Str, Error, Merge, Timestamp, Value };

/// A reading of a plain scalar: its kind and, by kind, its value.
struct Reading {
  ReadingKind Kind = ReadingKind::Str;
  bool Boolean = false;    // Bool
  mpz_class Integer;       // Int
  double Number = 0;       // Float
  std::string Text;        // Str, Error (the text, or the core reading's message), Merge, Timestamp, Value
};

/// The core reading's message for infinities and NaN.
inline constexpr std::string_view kNotJSONNumber = "infinity and NaN are not JSON numbers";

/// The YAML 1.2 core-schema reading.
Reading readCore(std::string_view text);
/// The YAML 1.1 reading.
Reading readOld(std::string_view text);
/// Whether both readings take the plain text for the text itself (a string in
/// the core reading, and the same reading in YAML 1.1), as a reader of ruleset
/// files reads it into a string without a problem.
bool readsAsText(std::string_view text);
/// The same kind and an equal value (integers by value, doubles by ==).
bool sameReading(const Reading& a, const Reading& b);

/// The text equals "true", "yes" or "on", ignoring ASCII case.
bool isTrue(std::string_view text);
/// The lower-cased text contains "inf" or "nan".
bool infinite(std::string_view text);

/// The nearest double of a decimal float text without a leading "+" (overflow
/// gives an infinity, underflow a zero); nothing when the text is not one.
std::optional<double> parseDouble(std::string_view text);

/// The member name of a float key: the shortest exponent form ("1e+20",
/// "1.5e-07") when the exponent is below -4 or above 15, else the shortest
/// plain decimal with ".0" added when it has no point ("100.0", "0.0001").
std::string floatText(double x);

}  // namespace pelg
