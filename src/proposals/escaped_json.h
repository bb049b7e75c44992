#pragma once
// The JSON text of proposal records. Unlike the rest of the program, records
// use the standard escaping: besides what JSON requires, "<", ">" and "&" are
// written as \u003c, \u003e and \u0026, U+2028 and U+2029 as \u2028 and
// \u2029, and bytes that are not UTF-8 as \ufffd.

#include <string>
#include <string_view>

#include "values/value.h"

namespace pelg::proposals {

/// The value as JSON in member order, indented by indent per level ("" for
/// compact text), without a final newline. Meant for records the store builds
/// itself, whose nesting is shallow.
std::string escapedJSON(const Value& value, std::string_view indent);
/// A text as a JSON string with the standard escaping.
void appendEscaped(std::string& out, std::string_view text);

}  // namespace pelg::proposals
