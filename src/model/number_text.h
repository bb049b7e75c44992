#pragma once
// The text form of numbers: JSON number literals and the shortest text of a double.

#include <string>
#include <string_view>

#include "platform/result.h"

namespace pelg {

/// The whole text matches the JSON number grammar.
bool validNumber(std::string_view text);
/// The shortest text of the nearest double; errors for bad text and overflow.
Result<std::string> number(std::string_view text);
/// formatFloat of a finite double; NaN and infinities are errors.
Result<std::string> floatNumber(double x);
/// Shortest round-trip digits: exponent form below 1e-6 and from 1e21, else plain.
std::string formatFloat(double x);

}  // namespace pelg
