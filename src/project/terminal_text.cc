/*
 * Escapes text for a terminal. One scan decodes UTF-8 and rewrites controls, C1 codes,
 * bidirectional controls and bytes that are not UTF-8 as escapes. The public forms differ only in
 * whether line feeds and tabs are kept.
 */
#include "project/terminal_text.h"

#include "platform/quote.h"
#include "platform/utf8.h"

namespace pelg::project {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void hexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

std::string visible(std::string_view text, bool oneLine) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (oneLine && b == '\n') out += "\\n";
      else if (oneLine && b == '\t') out += "\\t";
      else if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7f) hexByte(out, b);
      else out += static_cast<char>(b);
      ++pos;
      continue;
    }
    utf8::Rune rune = utf8::decode(text, pos);
    // A one-byte replacement code point marks a byte that is not valid UTF-8, so that byte itself
    // is shown as \xhh.
    if (rune.Cp == utf8::kReplacement && rune.Size == 1) {
      hexByte(out, b);
    } else if ((rune.Cp >= 0x80 && rune.Cp <= 0x9f) || utf8::isBidiControl(rune.Cp)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(rune.Cp >> shift) & 0xF];
    } else {
      out.append(text.substr(pos, rune.Size));
    }
    pos += rune.Size;
  }
  return out;
}

}  // namespace

std::string terminalText(std::string_view text) { return visible(text, false); }

std::string terminalLine(std::string_view text) { return visible(text, true); }

std::string terminalName(std::string_view text) {
  std::string shown = terminalLine(text);
  // Comparing with the input tells whether any escape was needed; if one was, the whole name is
  // quoted instead.
  return shown == text ? shown : quote(text);
}

}  // namespace pelg::project
