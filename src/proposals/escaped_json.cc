/*
 * Writes proposal records and their strings in the record JSON style, where indent overrides only
 * the style's indentation.
 */
#include "proposals/escaped_json.h"

#include "values/json_writer.h"

namespace pelg::proposals {

void appendEscaped(std::string& out, std::string_view text) { appendJSONString(out, text, json_styles::kRecord); }

std::string escapedJSON(const Value& value, std::string_view indent) {
  JSONStyle style = json_styles::kRecord;
  style.Indent = indent;
  std::string out;
  (void)appendJSON(out, value, style);  // fails only when normalizing
  return out;
}

}  // namespace pelg::proposals
