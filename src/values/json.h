#pragma once
// Reading and writing JSON text in the value model. The writers here are the
// common styles of the one writer (values/json_writer.h): objects in member
// order, strings escaping only what JSON requires.

#include <string>
#include <string_view>

#include "values/value.h"
#include "platform/result.h"

namespace pelg {

/// The deepest nesting of lists and objects that ParseJSON accepts.
inline constexpr int kMaxJSONDepth = 1000;

/// Reads one JSON text; number literals stay number text exactly as written.
/// Errors: "unexpected EOF", "unexpected data after the JSON value", the
/// tokenizer's own syntax errors, and a refusal of nesting beyond kMaxJSONDepth.
Result<Value> ParseJSON(std::string_view text);

/// ParseJSON, then normalize, in one pass: the same value and the same first error.
Result<Value> ParseNormalizedJSON(std::string_view text);

/// Normalizes the value, then writes it with the indent ("" gives compact text).
/// No final newline.
Result<std::string> MarshalIndent(const Value& value, std::string_view indent);
Result<std::string> Marshal(const Value& value);

/// The ordered writer, without normalizing (number text is copied as stored,
/// a decimal written as its plain text).
void appendValue(std::string& buffer, const Value& value, std::string_view indent, int depth);
void appendString(std::string& buffer, std::string_view s);
/// appendValue into a new string at depth 0.
std::string writeJSON(const Value& value, std::string_view indent = "");
/// The compact text of writeJSON when it is at most limit bytes long; else at
/// least its first limit bytes. The writer stops there, so the cost follows the
/// limit, not the value (a value may share one list many times over).
std::string writeJSONPrefix(const Value& value, size_t limit);

}  // namespace pelg
