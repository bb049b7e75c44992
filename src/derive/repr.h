#pragma once
// Number texts and the repr notation in which derivation messages quote
// values: None, True, 'text', [1, 'a'], {'k': 'v'}.

#include <optional>
#include <string>
#include <string_view>

#include "values/value.h"

namespace pelg::derive {

/// The text has none of ".", "e" and "E": it is read as an exact integer.
bool isWhole(std::string_view text);
/// The canonical decimal ("-" only when negative, no leading zeros) of a text
/// made of an optional sign and one or more digits, or nothing.
std::optional<std::string> integerText(std::string_view text);
/// The canonical decimal of an integer text of any size (one leading "+"
/// dropped, leading zeros allowed); any other text unchanged.
std::string wholeText(std::string_view text);
/// The double of a decimal number text (sign, digits, optional point and
/// exponent; underflow reads as zero), or nothing when it is not one or lies
/// beyond the range of a double.
std::optional<double> readDouble(std::string_view text);
/// The nearest double; 0 for a text that does not read, an infinity of its
/// sign beyond the range of a double.
double floatValue(std::string_view text);
/// The shortest round-trip exponent form: "1e+16", "1.5e-05", "-0e+00".
std::string exponentForm(double x);
/// The repr text of a value.
std::string pyRepr(const Value& value);
/// The repr text of a string: single quotes unless it holds a single quote and
/// no double quote; non-printable code points as \x, \u or \U escapes.
std::string reprString(std::string_view text);

}  // namespace pelg::derive
