/*
 * Writes values in the repr notation used by derivation messages and canonicalises number texts.
 * appendRepr walks a tree recursively and quotes each string and Object name through reprString.
 * It splits numbers into whole texts and float texts the same way keyText does, so a message
 * quotes a key as it is named. reprString chooses a quote, then escapes each code point by its
 * Unicode general category from ICU. integerText and wholeText work on digits only, never on a
 * machine integer, so texts of any length keep their exact value.
 */
#include "derive/repr.h"

#include <unicode/uchar.h>

#include <charconv>

#include "values/number_text.h"
#include "values/yaml_scalars.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace pelg::derive {

namespace {


// Sign and digits without leading zeros of an integer text, or nothing.
bool readInteger(std::string_view text, bool& negative, std::string_view& digits) {
  // negative is reset even when the text turns out not to be an integer.
  negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  for (char c : text) {
    if (!isASCIIDigit(c)) return false;
  }
  // An all-zero run keeps one zero, so "-000" has the digits "0".
  size_t first = text.find_first_not_of('0');
  digits = first == std::string_view::npos ? std::string_view("0") : text.substr(first);
  return true;
}

// Writes width hex digits, most significant first, so cp 0x7 at width 2 gives "07".
void appendHex(std::string& out, char32_t cp, int width, bool upper) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  const char* hex = upper ? kUpper : kLower;
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
}

bool printable(char32_t cp) {
  if (cp == 0xAD) return false;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    // Spaces other than U+0020, line and paragraph separators, controls, format characters,
    // surrogates, private-use and unassigned code points are not printable, so reprString escapes
    // them.
    default:
      return false;
  }
}

void appendRepr(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      // The Python literal names, to match the repr notation.
      out += "None";
      return;
    case Kind::Bool:
      out += value.asBool() ? "True" : "False";
      return;
    case Kind::Number: {
      const std::string& text = value.asNumberText();
      // The same whole and float split that keyText uses.
      out += isWhole(text) ? wholeText(text) : floatText(floatValue(text));
      return;
    }
    case Kind::Decimal:
      out += value.asDecimal().String();
      return;
    case Kind::String:
      out += reprString(value.asString());
      return;
    case Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& entry : *value.asList()) {
        if (!first) out += ", ";
        first = false;
        appendRepr(out, entry);
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      out += '{';
      const Object& object = value.asObject();
      for (size_t i = 0; i < object.Len(); ++i) {
        if (i > 0) out += ", ";
        // Object names are quoted like any other string.
        out += reprString(object.names()[i]);
        out += ": ";
        appendRepr(out, object.valueAt(i));
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

bool isWhole(std::string_view text) { return text.find_first_of(".eE") == std::string_view::npos; }

std::optional<std::string> integerText(std::string_view text) {
  bool negative = false;
  std::string_view digits;
  if (!readInteger(text, negative, digits)) return std::nullopt;
  // "-0" and "-00" both give "0", so zero never carries a sign.
  if (negative && digits != "0") return "-" + std::string(digits);
  return std::string(digits);
}

std::string wholeText(std::string_view text) {
  std::string_view rest = text;
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  // With the "+" gone, integerText still accepts a "-": "+007" gives "7", "-007" gives "-7", and
  // "1.5" comes back unchanged.
  std::optional<std::string> whole = integerText(rest);
  return whole ? *whole : std::string(text);
}

std::optional<double> readDouble(std::string_view text) {
  DoubleReading reading = readDoubleText(text);
  if (reading.Is != DoubleReading::Number) return std::nullopt;
  return reading.Value;
}

double floatValue(std::string_view text) {
  DoubleReading reading = readDoubleText(text);
  return reading.Is == DoubleReading::NotANumber ? 0 : reading.Value;
}

std::string exponentForm(double x) {
  char buffer[64];
  // Scientific format without a precision gives the shortest text that reads back to x, and 64
  // bytes hold any double.
  auto res = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
  return std::string(buffer, res.ptr);
}

std::string pyRepr(const Value& value) {
  std::string out;
  appendRepr(out, value);
  return out;
}

std::string reprString(std::string_view text) {
  // The quote is double only for a text that holds a single quote and no double quote, so it's
  // gives "it's". A text that holds both quotes is written in single quotes with \' escapes.
  bool single = text.find('\'') != std::string_view::npos;
  bool dbl = text.find('"') != std::string_view::npos;
  char quote = single && !dbl ? '"' : '\'';
  std::string out(1, quote);
  for (size_t i = 0; i < text.size();) {
    // Each step decodes one code point and moves past its bytes.
    utf8::Rune rune = utf8::decode(text, i);
    i += rune.Size;
    char32_t cp = rune.Cp;
    if (cp == static_cast<char32_t>(quote)) {
      out += '\\';
      out += quote;
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == ' ' || printable(cp)) {
      utf8::append(out, cp);
    } else if (cp < 0x100) {
      out += "\\x";
      appendHex(out, cp, 2, false);
    } else if (cp > 0xFFFF) {
      out += "\\U";
      appendHex(out, cp, 8, false);
    } else {
      out += "\\u";
      appendHex(out, cp, 4, false);
    }
  }
  out += quote;
  return out;
}

}  // namespace pelg::derive
