#include "platform/quote.h"

#include <unicode/uchar.h>

#include "platform/utf8.h"

namespace pelg {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// The short escape of an ASCII byte, or 0 when it has none.
char shortEscape(unsigned char b) {
  switch (b) {
    case '"': return '"';
    case '\\': return '\\';
    case '\a': return 'a';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\v': return 'v';
    default: return 0;
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (char e = shortEscape(b)) {
        out += '\\';
        out += e;
      } else if (b < 0x20 || b == 0x7F) {
        out += "\\x";
        appendHex(out, b, 2);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    utf8::Rune r = utf8::decode(text, i);
    // A lone invalid byte is shown as its own value, as ASCII controls are; a stray 0xFF gives
    // \xff.
    if (r.Cp == utf8::kReplacement && r.Size == 1) {
      out += "\\x";
      appendHex(out, b, 2);
    } else if (u_isprint(static_cast<UChar32>(r.Cp))) {
      out.append(text.substr(i, r.Size));
    } else if (r.Cp < 0x10000) {
      out += "\\u";
      appendHex(out, r.Cp, 4);
    } else {
      out += "\\U";
      appendHex(out, r.Cp, 8);
    }
    i += r.Size;
  }
  out += '"';
  return out;
}

}  // namespace pelg
