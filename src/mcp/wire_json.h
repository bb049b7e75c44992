#pragma once
// How the MCP server writes JSON: objects with their members sorted by name
// (they are maps on the wire), and, where asked, the HTML-safe escaping of
// tool results and event streams.

#include <string>
#include <string_view>

#include "model/value.h"

namespace pelg::mcp {

/// A copy of the value whose objects, at every depth, hold their members sorted by name.
Value sortedMembers(const Value& value);
/// The value as JSON with sorted members, indented by indent per level ("" for
/// compact text), no final newline. With htmlSafe "<", ">", "&", U+2028 and
/// U+2029 inside strings are written as \u escapes.
std::string wireJSON(const Value& value, bool htmlSafe, std::string_view indent = "");

}  // namespace pelg::mcp
