#include "derive/writer.h"

#include <re2/re2.h>

#include "derive/repr.h"
#include "model/canonical.h"
#include "platform/utf8.h"

namespace pelg::derive {

namespace {

bool isContainer(const Value& value) { return value.isList() || value.isObject(); }

bool isEmpty(const Value& value) {
  if (value.isList()) return value.asList()->empty();
  if (value.isObject()) return value.asObject().Len() == 0;
  return false;
}

// The depth of a top-level member: how many of its levels are always in block style.
int topDepth(std::string_view name) { return name == "entities" || name == "messages" ? 2 : 1; }

void appendHex(std::string& out, char32_t cp, int width) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

// The canonical text of a number text (normalized first), or the text itself when it does not normalize.
std::string canonicalOr(const std::string& text) {
  Result<std::string> canonical = canonicalOfHost(Value::numberText(text));
  return canonical ? *canonical : text;
}

// A header text on one comment line: line breaks and the characters that a
// YAML comment may not hold become blanks, and bytes that are no UTF-8 the
// replacement character, so that no text of the header can start a line that
// is not a comment or make the file unreadable.
std::string headerLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    utf8::Rune rune = utf8::decode(text, i);
    char32_t cp = rune.Cp;
    bool printable = cp == '\t' || (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xD7FF) ||
                     (cp >= 0xE000 && cp <= 0xFFFD && cp != 0xFEFF) || cp >= 0x10000;
    if (!printable || cp == 0x2028 || cp == 0x2029) {
      line += ' ';  // line breaks (also NEL, LS and PS) and characters a comment may not hold
    } else if (cp == utf8::kReplacement) {
      utf8::append(line, cp);
    } else {
      line.append(text.substr(i, rune.Size));
    }
    i += rune.Size;
  }
  size_t end = line.find_last_not_of(" \t\n\r\v\f");
  line.resize(end == std::string::npos ? 0 : end + 1);
  return line.empty() ? "#" : "# " + line;
}

// Appends the flow form of the value, or stops early once out holds more than
// stopAt bytes (what it wrote then is to be cut off by the caller).
void appendFlow(std::string& out, const Value& value, size_t stopAt = std::string::npos);

void appendScalarText(std::string& out, const Value& value) {
  if (value.isString() && isPlain(value.asString())) {
    out += value.asString();
  } else {
    out += scalarText(value);
  }
}

void appendFlow(std::string& out, const Value& value, size_t stopAt) {
  if (value.isObject()) {
    const Object& object = value.asObject();
    if (object.Len() == 0) {
      out += "{}";
      return;
    }
    out += "{ ";
    bool first = true;
    object.each([&](const std::string& name, const Value& member) {
      if (out.size() > stopAt) return;
      if (!first) out += ", ";
      first = false;
      if (isPlain(name)) {
        out += name;
      } else {
        out += quoted(name);
      }
      out += ": ";
      appendFlow(out, member, stopAt);
    });
    out += " }";
    return;
  }
  if (value.isList()) {
    const List& items = *value.asList();
    if (items.empty()) {
      out += "[]";
      return;
    }
    bool spaced = false;
    for (const Value& entry : items) spaced = spaced || isContainer(entry);
    out += spaced ? "[ " : "[";
    for (size_t i = 0; i < items.size() && out.size() <= stopAt; ++i) {
      if (i > 0) out += ", ";
      appendFlow(out, items[i], stopAt);
    }
    out += spaced ? " ]" : "]";
    return;
  }
  appendScalarText(out, value);
}

// The text of a member name followed by ":".
std::string memberKey(const std::string& name) {
  std::string key = isPlain(name) ? name : quoted(name);
  key += ':';
  return key;
}

// Appends the lines of one member or list entry to out, each ended by "\n".
// Every line below the entry begins with at least indent + 2 blanks, so an
// Object entry of a list takes its "- " in place of the first member's indent.
void emit(std::string& out, std::string_view key, const Value& value, size_t indent, int depth) {
  size_t start = out.size();
  if (!isContainer(value) || isEmpty(value)) {
    out.append(indent, ' ');
    out += key;
    out += ' ';
    appendFlow(out, value);
    out += '\n';
    return;
  }
  if (depth <= 0) {
    out.append(indent, ' ');
    out += key;
    out += ' ';
    // No character takes more than four bytes: a line of more bytes than four
    // times the limit is too long already, and need not be written to its end.
    appendFlow(out, value, start + 4 * kLineLimit);
    if (out.size() - start <= 4 * kLineLimit && utf8::count(std::string_view(out).substr(start)) <= kLineLimit) {
      out += '\n';
      return;
    }
    out.resize(start);
  }
  if (value.isList()) {
    out.append(indent, ' ');
    out += key;
    out += '\n';
    for (const Value& entry : *value.asList()) emit(out, "-", entry, indent + 2, depth - 1);
    return;
  }
  const Object& object = value.asObject();
  if (key != "-") {
    out.append(indent, ' ');
    out += key;
    out += '\n';
  }
  size_t first = out.size();
  object.each([&](const std::string& name, const Value& member) {
    emit(out, memberKey(name), member, indent + 2, depth - 1);
  });
  if (key == "-") {
    out[first + indent] = '-';
    out[first + indent + 1] = ' ';
  }
}

}  // namespace

std::string toYAML(const Object& document, const std::vector<std::string>& header) {
  std::string text;
  for (const std::string& line : header) {
    text += headerLine(line);
    text += '\n';
  }
  for (size_t i = 0; i < document.Len(); ++i) {
    const std::string& name = document.names()[i];
    const Value& value = document.valueAt(i);
    if (i > 0 && name != "kind") text += '\n';
    if ((name == "rules" || name == "tests") && value.isList() && !value.asList()->empty()) {
      text += name;
      text += ":\n";
      bool first = true;
      for (const Value& entry : *value.asList()) {
        if (!first) text += '\n';
        first = false;
        emit(text, "-", entry, 2, 1);
      }
      continue;
    }
    emit(text, memberKey(name), value, 0, topDepth(name));
  }
  return text;
}

std::vector<std::string> lines(const std::string& key, const Value& value, size_t indent, int depth) {
  std::string text;
  emit(text, key, value, indent, depth);
  std::vector<std::string> out;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    out.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return out;
}

std::string flow(const Value& value) {
  std::string out;
  appendFlow(out, value);
  return out;
}

std::string scalarText(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return value.asBool() ? "true" : "false";
    case Kind::Number:
      return canonNum(value.asNumberText());
    case Kind::Decimal:
      return canonNum(value.asDecimal().String());
    case Kind::String:
      return isPlain(value.asString()) ? value.asString() : quoted(value.asString());
    case Kind::List:
    case Kind::Object:
      break;
  }
  return quoted(flow(value));
}

namespace {

bool plainStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '/' || c == '$';
}

bool plainRest(char c) {
  return plainStart(c) || c == '.' || c == '+' || c == '(' || c == ')' || c == '@' || c == '\'' || c == '-';
}

// "^[A-Za-z0-9_/$](?: ?[A-Za-z0-9_/$.+()@'-])*$", by hand: it decides most strings.
bool plainClass(std::string_view text) {
  if (text.empty() || !plainStart(text[0])) return false;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == ' ') {
      if (++i >= text.size()) return false;
    }
    if (!plainRest(text[i])) return false;
  }
  return true;
}

}  // namespace

bool isPlain(std::string_view text) {
  if (!plainClass(text)) return false;
  // Of the core and YAML 1.1 forms, only numbers and timestamps begin with a
  // character of the plain class (a digit); the others are these words.
  if (text[0] < '0' || text[0] > '9') {
    if (text.size() < 2 || text.size() > 5) return true;  // the lengths of the words below
    static constexpr std::string_view kWords[] = {
        "yes", "Yes", "YES", "no",   "No",   "NO",    "true",  "True",  "TRUE", "false", "False",
        "FALSE", "on", "On", "ON",   "off",  "Off",   "OFF",   "null",  "Null", "NULL"};
    for (std::string_view word : kWords) {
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
  for (const RE2* form : {&core, &oldFloat, &oldInteger, &timestamp}) {
    if (RE2::FullMatch(text, *form)) return false;
  }
  return true;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    utf8::Rune rune = utf8::decode(text, i);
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
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0)) {
      out += "\\x";
      appendHex(out, cp, 2);
    } else if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) {
      out += "\\u";
      appendHex(out, cp, 4);
    } else if (cp > 0xFFFF) {
      out += "\\U";
      appendHex(out, cp, 8);
    } else if (cp == utf8::kReplacement) {
      utf8::append(out, cp);
    } else {
      out.append(text.substr(i, rune.Size));
    }
    i += rune.Size;
  }
  out += '"';
  return out;
}

std::string canonNum(std::string_view number) {
  std::string text(number);
  if (isWhole(text)) {
    std::string_view rest = text;
    if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
    std::optional<std::string> whole = integerText(rest);
    if (!whole) return canonicalOr(text);
    std::string_view magnitude = *whole;
    if (magnitude[0] == '-') magnitude.remove_prefix(1);
    constexpr std::string_view kExactLimit = "9007199254740992";  // 2^53
    if (magnitude.size() < kExactLimit.size() || (magnitude.size() == kExactLimit.size() && magnitude <= kExactLimit)) {
      return *whole;
    }
    // The nearest double, ties to even: from_chars reads decimal digits correctly rounded.
    std::optional<double> x = readDouble(*whole);
    if (!x) return canonicalOr(text);
    return canonicalOr(exponentForm(*x));
  }
  std::optional<double> x = readDouble(text);
  if (!x) return canonicalOr(text);
  return canonicalOr(exponentForm(*x));
}

}  // namespace pelg::derive
