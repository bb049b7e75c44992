#include "derive/writer.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "derive/repr.h"
#include "values/canonical.h"
#include "values/portable_yaml.h"
#include "values/yaml_scalars.h"
#include "values/yaml_string.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace pelg::derive {

namespace {

using namespace std::string_view_literals;

bool isContainer(const Value& value) { return value.isList() || value.isObject(); }

bool isEmpty(const Value& value) {
  if (value.isList()) return value.asList()->empty();
  if (value.isObject()) return value.asObject().Len() == 0;
  return false;
}

// The depth of a top-level member: how many of its levels are always in block style.
int topDepth(std::string_view name) { return name == "entities" || name == "messages" ? 2 : 1; }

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
  std::string_view kept = trimTrailing(line);
  return kept.empty() ? "#" : "# " + std::string(kept);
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
      out += "{}"sv;
      return;
    }
    out += "{ "sv;
    bool first = true;
    object.each([&](const std::string& name, const Value& member) {
      if (out.size() > stopAt) return;
      if (!first) out += ", "sv;
      first = false;
      if (isPlain(name)) {
        out += name;
      } else {
        out += doubleQuoted(name);
      }
      out += ": "sv;
      appendFlow(out, member, stopAt);
    });
    out += " }"sv;
    return;
  }
  if (value.isList()) {
    const List& items = *value.asList();
    if (items.empty()) {
      out += "[]"sv;
      return;
    }
    bool spaced = false;
    for (const Value& entry : items) spaced = spaced || isContainer(entry);
    out += spaced ? "[ "sv : "["sv;
    for (size_t i = 0; i < items.size() && out.size() <= stopAt; ++i) {
      if (i > 0) out += ", "sv;
      appendFlow(out, items[i], stopAt);
    }
    out += spaced ? " ]"sv : "]"sv;
    return;
  }
  appendScalarText(out, value);
}

// The text of a member name followed by ":".
std::string memberKey(const std::string& name) {
  std::string key = isPlain(name) ? name : doubleQuoted(name);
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
    // A line of no more bytes than the limit holds no more characters either.
    size_t written = out.size() - start;
    if (written <= kLineLimit ||
        (written <= 4 * kLineLimit && utf8::count(std::string_view(out).substr(start)) <= kLineLimit)) {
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

// Whether a plain scalar's reading (under both YAML readings alike) is exactly the value.
bool readsAs(const Value& read, const Value& value) {
  if (read.kind() != value.kind()) return false;
  switch (value.kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return read.asBool() == value.asBool();
    case Kind::Number:
      return read.sameNumberText(value) && read.readAsFloat() == value.readAsFloat();
    case Kind::String:
      return read.asString() == value.asString();
    default:
      return false;
  }
}

// The readings of the plain texts of one document's scalars, each text read
// once: a derived document repeats its few bounds and flags in every rule.
class PlainReadings {
 public:
  /// Whether the plain text reads as exactly the value under both YAML readings.
  bool readAs(const std::string& text, const Value& value) {
    auto [known, fresh] = readings_.try_emplace(text);
    if (fresh) {
      PlainScalar read;
      if (readPlainScalar(text, read) && !read.Disagree) known->second = std::move(read.Value);
    }
    return known->second && readsAs(*known->second, value);
  }

 private:
  std::unordered_map<std::string, std::optional<Value>> readings_;  // nothing where the text reads otherwise
};

// Whether a string (a member name or a scalar) is read back as itself: plain
// where both readings take it for that string, else double-quoted, whose
// escapes give back every character of valid UTF-8. A text that both readings
// take for itself reads back however it is written.
bool stringReadsBack(const std::string& text) {
  return utf8::valid(text) && (readsAsText(text) || !isPlain(text));
}

// A derived document nests a few levels; anything near the reader's limit is read.
constexpr int kReadBackDepth = 64;

bool valueReadsBack(const Value& value, int depth, PlainReadings& readings);

// Whether a member of an Object at that depth reads back as itself; "<<" would
// be read as a merge key.
bool memberReadsBack(const std::string& name, const Value& member, int depth, PlainReadings& readings) {
  return name != "<<"sv && stringReadsBack(name) && valueReadsBack(member, depth + 1, readings);
}

bool valueReadsBack(const Value& value, int depth, PlainReadings& readings) {
  if (depth > kReadBackDepth) return false;
  if (value.isList()) {
    for (const Value& entry : *value.asList()) {
      if (!valueReadsBack(entry, depth + 1, readings)) return false;
    }
    return true;
  }
  if (value.isObject()) {
    bool readsBack = true;
    value.asObject().each([&](const std::string& name, const Value& member) {
      readsBack = readsBack && memberReadsBack(name, member, depth, readings);
    });
    return readsBack;
  }
  if (value.isString()) return stringReadsBack(value.asString());
  if (value.isDecimal()) return false;  // written as a number text, read back as one
  return readings.readAs(scalarText(value), value);
}

}  // namespace

bool readsBackAsItself(const Object& document) {
  PlainReadings readings;
  bool readsBack = true;
  document.each([&](const std::string& name, const Value& member) {
    readsBack = readsBack && memberReadsBack(name, member, 1, readings);
  });
  return readsBack;
}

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
      return isPlain(value.asString()) ? value.asString() : doubleQuoted(value.asString());
    case Kind::List:
    case Kind::Object:
      break;
  }
  return doubleQuoted(flow(value));
}

// Derived files are read by YAML 1.1 and 1.2 readers alike: a string stays plain
// only where both read it as that string, and a quoted one keeps to the Basic
// Multilingual Plane and escapes the no-break space.
bool isPlain(std::string_view text) { return isYAMLPlain(text, YAMLPlain::Unambiguous); }

std::string doubleQuoted(std::string_view text) { return yamlQuoted(text, YAMLEscapes::ControlsNbspAndAstral); }

namespace {

// Whether the text is already the canonical form of an exact integer: an
// optional "-", then digits without a leading zero (the "0" alone unsigned),
// fewer than those of 2^53. Nearly every number a derivation writes is one.
bool canonicalSmallInteger(std::string_view number) {
  std::string_view digits = number;
  if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 15) return false;
  if (digits[0] == '0') return digits.size() == 1 && digits.size() == number.size();
  return std::all_of(digits.begin(), digits.end(), [](char c) { return isASCIIDigit(c); });
}

}  // namespace

std::string canonNum(std::string_view number) {
  if (canonicalSmallInteger(number)) return std::string(number);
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
