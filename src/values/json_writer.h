#pragma once
// The one JSON writer of the value model. A style says how members are
// ordered, how numbers and strings are written and how the text is indented;
// every JSON text the program writes goes through here.

#include <cstddef>
#include <string>
#include <string_view>

#include "values/value.h"
#include "platform/result.h"

namespace pelg {

/// The order in which an object's members are written.
enum class MemberOrder : unsigned char {
  Kept,    ///< the object's own member order
  Sorted,  ///< by UTF-16 code units of the names (utf16Less)
};

/// How a number is written.
enum class NumberForm : unsigned char {
  Stored,  ///< number text as stored, a decimal as its plain text
  Plain,   ///< plain decimal notation, no exponent (the canonical form)
};

/// How a string is escaped.
enum class Escaping : unsigned char {
  /// Only what JSON requires: quote, backslash and bytes below 0x20, the
  /// latter as \b \f \n \r \t where those exist.
  Minimal,
  /// The standard form: besides what JSON requires, "<", ">" and "&" as
  /// \u003c, \u003e and \u0026, U+2028 and U+2029 as escapes, and control
  /// bytes other than \n \r \t as \u00XX. Bytes that are not UTF-8 are always
  /// written as \ufffd.
  Standard,
};

struct JSONStyle {
  /// Written once per level before each member and item; "" gives compact text.
  std::string_view Indent = {};
  MemberOrder Order = MemberOrder::Kept;
  NumberForm Numbers = NumberForm::Stored;
  pelg::Escaping Escaping = pelg::Escaping::Minimal;
  /// Bytes that are not part of valid UTF-8 are written as \ufffd (as JSON
  /// readers expect), not copied. Standard escaping always does.
  bool ReplaceInvalidUTF8 = false;
  /// Write what normalize would make of the value, without building it:
  /// number text in its normal form first, a null object reference as null
  /// (else as {}). Writing then fails where normalize fails.
  bool Normalize = false;
  /// The writer stops once the text reaches this many bytes (the value is then
  /// cut short); the cost follows the limit, not the value.
  size_t Limit = std::string::npos;
};

/// Appends the value's JSON text in the style, its first line at nesting depth
/// depth. No final newline. Fails only when the style normalizes, with the
/// error normalize gives; the text is then incomplete.
Status appendJSON(std::string& out, const Value& value, const JSONStyle& style, int depth = 0);
/// The value's JSON text in the style.
Result<std::string> toJSON(const Value& value, const JSONStyle& style);
/// The value's text in the record style (json_styles::kRecord), indented by
/// indent per level ("" for compact text). Never fails: the style does not normalize.
std::string recordJSON(const Value& value, std::string_view indent);
/// Appends a text as a JSON string with the style's escaping.
void appendJSONString(std::string& out, std::string_view text, const JSONStyle& style);

/// The styles the program writes in.
namespace json_styles {
/// Compact text in member order, numbers as stored: the writer of model values.
inline constexpr JSONStyle kCompact{};
/// kCompact with bytes that are not UTF-8 written as \ufffd: the responses of
/// the engine protocol, which its peers read as JSON.
inline constexpr JSONStyle kProtocol{.ReplaceInvalidUTF8 = true};
/// Canonical text: members sorted, plain numbers, compact. The basis of every checksum.
inline constexpr JSONStyle kCanonical{.Order = MemberOrder::Sorted, .Numbers = NumberForm::Plain};
/// The records of the proposals store: standard escaping in member order.
inline constexpr JSONStyle kRecord{.Indent = "  ", .Escaping = Escaping::Standard};
/// The results of tools for AI clients: two-space indent, members sorted,
/// standard escaping.
inline constexpr JSONStyle kToolResult{.Indent = "  ", .Order = MemberOrder::Sorted, .Escaping = Escaping::Standard};
}  // namespace json_styles

}  // namespace pelg
