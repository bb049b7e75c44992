#pragma once
// How the MCP server writes JSON: objects with their members sorted by name
// (they are maps on the wire), and, where asked, the HTML-safe escaping of
// tool results and event streams.

#include <string>
#include <string_view>

#include "values/value.h"

namespace pelg::mcp {

/// The value with the members of its objects, at every depth, sorted by name:
/// the value itself when it is sorted already, else a copy.
Value sortedMembers(const Value& value);
/// The value as JSON with sorted members, indented by indent per level ("" for
/// compact text), no final newline. With htmlSafe "<", ">", "&", U+2028 and
/// U+2029 inside strings are written as \u escapes.
std::string wireJSON(const Value& value, bool htmlSafe, std::string_view indent = "");

}  // namespace pelg::mcp
