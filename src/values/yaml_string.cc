#include "values/yaml_string.h"

#include <re2/re2.h>

#include "platform/text.h"
#include "platform/utf8.h"

namespace pelg {

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool simpleWord(std::string_view text) {
  if (text.empty() || !isLetter(text[0]) || text.back() == ' ') return false;
  for (char c : text) {
    if (!isLetter(c) && !isASCIIDigit(c) && c != ' ' && c != '.' && c != '_' && c != '-') return false;
  }
  // The words a YAML 1.1 reader takes for booleans and null, in whatever case.
  static constexpr std::string_view kWords[] = {"n", "y", "no", "on", "off", "yes", "null", "true", "false"};
  for (std::string_view word : kWords) {
    if (asciiCaseEqual(text, word)) return false;
  }
  return true;
}

constexpr bool plainStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '/' || c == '$';
}

constexpr bool plainRest(char c) {
  return plainStart(c) || c == '.' || c == '+' || c == '(' || c == ')' || c == '@' || c == '\'' || c == '-';
}

// plainRest of every byte, looked up: most texts written go through it.
struct PlainBytes {
  bool Rest[256] = {};
  constexpr PlainBytes() {
    for (int c = 0; c < 256; ++c) Rest[c] = plainRest(static_cast<char>(c));
  }
};
constexpr PlainBytes kPlainBytes;

// "^[A-Za-z0-9_/$](?: ?[A-Za-z0-9_/$.+()@'-])*$", by hand: it decides most strings.
bool plainClass(std::string_view text) {
  if (text.empty() || !plainStart(text[0])) return false;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == ' ') {
      if (++i >= text.size()) return false;
    }
    if (!kPlainBytes.Rest[static_cast<unsigned char>(text[i])]) return false;
  }
  return true;
}

bool unambiguous(std::string_view text) {
  if (!plainClass(text)) return false;
  // Of the core and YAML 1.1 forms, only numbers and timestamps begin with a
  // character of the plain class (a digit); the others are these words.
  if (text[0] < '0' || text[0] > '9') {
    // The words by their length (2 to 5 bytes), so that a text is compared
    // only with the words of its own length.
    static constexpr std::string_view kWords[4][6] = {
        {"no", "No", "NO", "on", "On", "ON"},
        {"yes", "Yes", "YES", "off", "Off", "OFF"},
        {"true", "True", "TRUE", "null", "Null", "NULL"},
        {"false", "False", "FALSE"}};
    if (text.size() < 2 || text.size() > 5) return true;
    if (std::string_view("yYnNtTfFoO").find(text[0]) == std::string_view::npos) return true;  // their first letters
    for (std::string_view word : kWords[text.size() - 2]) {
      if (text == word) return false;
    }
    return true;
  }
  static const RE2 core(
      "(?:[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+|[-+]?(?:\\.[0-9]+|[0-9]+(?:\\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?)");
  static const RE2 oldFloat(
      "(?:[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*)");
  static const RE2 oldInteger(
      "(?:[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)");
  static const RE2 timestamp(
      "(?:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?"
      "(?:[Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](?:\\.[0-9]*)?"
      "(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)");
  re2::StringPiece piece(text.data(), text.size());
  for (const RE2* form : {&core, &oldFloat, &oldInteger, &timestamp}) {
    if (RE2::FullMatch(piece, *form)) return false;
  }
  return true;
}

void appendHex(std::string& out, char32_t cp, int width) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

}  // namespace

bool isYAMLPlain(std::string_view text, YAMLPlain rule) {
  switch (rule) {
    case YAMLPlain::Never:
      return false;
    case YAMLPlain::SimpleWords:
      return simpleWord(text);
    case YAMLPlain::Unambiguous:
      return unambiguous(text);
  }
  return false;
}

std::string yamlQuoted(std::string_view text, YAMLEscapes escapes) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  if (escapes == YAMLEscapes::QuoteAndBackslash) {
    for (char c : text) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
    return out;
  }
  const bool nbspAndAstral = escapes == YAMLEscapes::ControlsNbspAndAstral;
  for (size_t i = 0; i < text.size();) {
    // A run of printable ASCII that needs no escape is copied as it stands.
    size_t run = i;
    while (run < text.size() && text[run] >= 0x20 && text[run] < 0x7F && text[run] != '\\' && text[run] != '"') ++run;
    out.append(text, i, run - i);
    i = run;
    if (i == text.size()) break;
    utf8::Rune rune = utf8::decode(text, i);
    std::string_view bytes = text.substr(i, rune.Size);
    i += rune.Size;
    char32_t cp = rune.Cp;
    if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '"') {
      out += "\\\"";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (nbspAndAstral && cp == 0xA0)) {
      out += "\\x";
      appendHex(out, cp, 2);
    } else if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) {
      out += "\\u";
      appendHex(out, cp, 4);
    } else if (nbspAndAstral && cp > 0xFFFF) {
      out += "\\U";
      appendHex(out, cp, 8);
    } else if (cp == utf8::kReplacement && rune.Size == 1) {
      // A byte that is not UTF-8; U+FFFD itself is written as it stands.
      if (nbspAndAstral) {
        utf8::append(out, cp);
      } else {
        out += "\\uFFFD";
      }
    } else {
      out.append(bytes);
    }
  }
  out += '"';
  return out;
}

std::string yamlText(std::string_view text, YAMLQuoting quoting) {
  if (isYAMLPlain(text, quoting.Plain)) return std::string(text);
  return yamlQuoted(text, quoting.Escapes);
}

}  // namespace pelg
