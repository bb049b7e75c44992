#include "proposals/escaped_json.h"

#include "platform/utf8.h"

namespace pelg::proposals {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void unicodeEscape(std::string& out, char32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

void newline(std::string& out, std::string_view indent, int depth) {
  if (indent.empty()) return;
  out += '\n';
  for (int i = 0; i < depth; ++i) out.append(indent);
}

void append(std::string& out, const Value& value, std::string_view indent, int depth) {
  switch (value.kind()) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::Bool:
      out += value.asBool() ? "true" : "false";
      return;
    case Kind::String:
      appendEscaped(out, value.asString());
      return;
    case Kind::Number:
      out += value.asNumberText();
      return;
    case Kind::Decimal:
      out += value.asDecimal().String();
      return;
    case Kind::List: {
      const List& items = *value.asList();
      if (items.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        newline(out, indent, depth + 1);
        append(out, items[i], indent, depth + 1);
      }
      newline(out, indent, depth);
      out += ']';
      return;
    }
    case Kind::Object: {
      const Object& object = value.asObject();
      if (object.Len() == 0) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      object.each([&](const std::string& name, const Value& member) {
        if (!first) out += ',';
        first = false;
        newline(out, indent, depth + 1);
        appendEscaped(out, name);
        out += ':';
        if (!indent.empty()) out += ' ';
        append(out, member, indent, depth + 1);
      });
      newline(out, indent, depth);
      out += '}';
      return;
    }
  }
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
  out += '"';
  for (size_t pos = 0; pos < text.size();) {
    auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      ++pos;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&': unicodeEscape(out, b); break;
        default:
          if (b < 0x20) unicodeEscape(out, b);
          else out += static_cast<char>(b);
      }
      continue;
    }
    utf8::Rune rune = utf8::decode(text, pos);
    if (rune.cp == utf8::kReplacement && rune.size == 1) {
      out += "\\ufffd";
    } else if (rune.cp == 0x2028 || rune.cp == 0x2029) {
      unicodeEscape(out, rune.cp);
    } else {
      out.append(text.substr(pos, rune.size));
    }
    pos += rune.size;
  }
  out += '"';
}

std::string escapedJSON(const Value& value, std::string_view indent) {
  std::string out;
  append(out, value, indent, 0);
  return out;
}

}  // namespace pelg::proposals
