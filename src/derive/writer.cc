#include "derive/writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "derive/repr.h"
#include "derive/same_tree.h"
#include "values/canonical.h"
#include "values/evaluation_budget.h"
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
    return known->second && sameTree(*known->second, value);
  }

 private:
  std::unordered_map<std::string, std::optional<Value>> readings_;  // nothing where the text reads otherwise
};

// Whether a string (a member name or a scalar) that is written plain or not is
// read back as itself: plain where both readings take it for that string, else
// double-quoted, whose escapes give back every character of valid UTF-8.
bool stringReadsBack(const std::string& text, bool plain) {
  return utf8::valid(text) && (!plain || readsAsText(text));
}

// Whether a scalar other than a string, written as text, reads back as itself.
bool scalarReadsBack(const Value& value, const std::string& text, PlainReadings& readings) {
  if (value.isDecimal()) return false;  // written as a number text, read back as one
  return readings.readAs(text, value);
}

// A derived document nests a few levels; anything near the reader's limit is read.
constexpr int kReadBackDepth = 64;

// How deep the top-level members' values lie: the document itself is the first level.
constexpr int kTopLevel = 2;

// What a line of emit begins with: a text given as it is ("-" for a list
// entry), or a member name, written plain or quoted and followed by ":".
struct Key {
  std::string_view Text;
  const std::string* Name = nullptr;
  bool isEntry() const { return Name == nullptr && Text == "-"sv; }
};

// Writes values in the fixed layout. A writer that judges also tells whether
// the strict reader reads all it wrote back as the values themselves, the
// answer readsBackAsItself gives for the document: each scalar and member name
// is judged where it is written, with the plain form already decided for it,
// and each value's level where it is met. A flow form cut short, or written
// and then replaced by the block form, is written again in full: what it
// judged is judged again there, so the answer is the same.
//
// The flow form of a list or Object depends on nothing but its value, so the
// form of one met again is appended as it was written, with what was judged
// of it. A cut can come later than without it (the whole form is appended
// where the writing would have stopped at the next member), which makes no
// difference: a form cut short is too long for its line and written again in
// block style.
class Writer {
 public:
  Writer(std::string& out, bool judge) : out_(out), judge_(judge) {}

  /// Appends the lines of one member or list entry, each ended by "\n". Every
  /// line below the entry begins with at least indent + 2 blanks, so an Object
  /// entry of a list takes its "- " in place of the first member's indent.
  void emit(Key key, const Value& value, size_t indent, int depth, int level);
  /// Appends the flow form of the value, or stops early once the text holds
  /// more than stopAt bytes (what it wrote then is to be cut off by the caller).
  void appendFlow(const Value& value, int level, size_t stopAt = std::string::npos);
  /// Appends a member name, plain or double-quoted.
  void appendName(const std::string& name);
  /// Whether all that was written so far reads back as itself.
  bool readsBack() const { return readsBack_ && deepest_ <= kReadBackDepth; }

 private:
  // A string with what is known of it: written plain, and read back as itself.
  struct Judged {
    const void* Text = nullptr;
    bool Plain = false;
    bool ReadsBack = false;
  };
  // The strings met lately, found by the address of their text: a derived
  // document shares its repeated texts, and a string's address holds the same
  // text while the document lives. A miss only judges the string again.
  static constexpr size_t kRecentStrings = 256;

  const Judged& judged(const std::string& text) {
    Judged& slot = recent_[(reinterpret_cast<uintptr_t>(&text) >> 4) % kRecentStrings];
    if (slot.Text != &text) {
      bool plain = isPlain(text);
      slot = Judged{&text, plain, judge_ && stringReadsBack(text, plain)};
    }
    return slot;
  }
  // The member names met lately, found by their text: a derived document
  // names the members of every rule alike.
  struct JudgedName {
    std::string Text;
    bool Known = false;
    bool ReadsBack = false;
    std::string Written;  // the name plain or double-quoted
    std::string Member;   // Written and ": ", as a flow form's member begins
    std::string Line;     // LineIndent blanks, Written and ":", as a line of a member begins
    size_t LineIndent = std::string::npos;
  };
  static constexpr int kNameBits = 7;
  static constexpr size_t kRecentNames = size_t{1} << kNameBits;

  /// The slot of the name, judged (what it judges is taken into readsBack).
  JudgedName& judgedName(const std::string& name) {
    // The slot of a name by its length and its first, middle and last bytes.
    uint64_t hash = name.size();
    if (!name.empty()) {
      for (char c : {name.front(), name.back(), name[name.size() / 2]}) hash = hash * 131 + static_cast<unsigned char>(c);
    }
    JudgedName& slot = names_[(hash * 0x9E3779B97F4A7C15ULL) >> (64 - kNameBits)];
    if (!slot.Known || slot.Text != name) {
      bool plain = isPlain(name);
      slot.Text = name;
      slot.Known = true;
      // "<<" would be read as a merge key.
      slot.ReadsBack = judge_ && name != "<<"sv && stringReadsBack(name, plain);
      slot.Written = plain ? name : doubleQuoted(name);
      slot.Member = slot.Written;
      slot.Member += ": "sv;
      slot.LineIndent = std::string::npos;
    }
    if (!slot.ReadsBack) readsBack_ = false;
    return slot;
  }
  /// Appends the indent and the key of a line.
  void appendLineStart(Key key, size_t indent) {
    if (key.Name == nullptr) {
      out_.append(indent, ' ');
      out_ += key.Text;
      return;
    }
    JudgedName& known = judgedName(*key.Name);
    if (known.LineIndent != indent) {
      known.Line.assign(indent, ' ');
      known.Line += known.Written;
      known.Line += ':';
      known.LineIndent = indent;
    }
    out_ += known.Line;
  }
  void appendScalar(const Value& value);
  void reach(int level) { deepest_ = std::max(deepest_, level); }
  void appendContainer(const Value& value, int level, size_t stopAt);

  // The flow form of a list or Object written lately, found by the address of
  // the list or Object, which holds the same value while the document lives:
  // a derived document shares a place's target, tests and variables among its
  // rules, and its operations and triggers among all of them.
  struct Flow {
    const void* Container = nullptr;
    std::string Text;
    bool ReadsBack = false;
    int Height = 0;  // how many levels lie below the container
  };
  static constexpr size_t kRecentFlows = 256;

  std::string& out_;
  bool judge_;
  bool readsBack_ = true;
  int deepest_ = 0;  // the deepest level met
  std::vector<Flow> flows_;
  PlainReadings readings_;
  std::array<Judged, kRecentStrings> recent_{};
  std::array<JudgedName, kRecentNames> names_{};
};

void Writer::appendName(const std::string& name) { out_ += judgedName(name).Written; }

void Writer::appendScalar(const Value& value) {
  if (value.isString()) {
    const std::string& text = value.asString();
    const Judged& known = judged(text);
    if (!known.ReadsBack) readsBack_ = false;
    if (known.Plain) {
      out_ += text;
    } else {
      out_ += doubleQuoted(text);
    }
    return;
  }
  std::string text = scalarText(value);
  if (judge_ && !scalarReadsBack(value, text, readings_)) readsBack_ = false;
  out_ += text;
}

void Writer::appendFlow(const Value& value, int level, size_t stopAt) {
  reach(level);
  if (!isContainer(value) || isEmpty(value)) {
    appendContainer(value, level, stopAt);
    return;
  }
  const void* container = value.isList() ? static_cast<const void*>(value.asList()) : &value.asObject();
  if (flows_.empty()) flows_.resize(kRecentFlows);
  const size_t slot = (reinterpret_cast<uintptr_t>(container) >> 4) % kRecentFlows;
  if (const Flow& known = flows_[slot]; known.Container == container) {
    out_ += known.Text;
    if (!known.ReadsBack) readsBack_ = false;
    reach(level + known.Height);
    return;
  }
  size_t begin = out_.size();
  bool readsBack = std::exchange(readsBack_, true);
  int deepest = std::exchange(deepest_, level);
  appendContainer(value, level, stopAt);
  // Only a form written to its end is kept.
  if (out_.size() <= stopAt) {
    Flow& kept = flows_[slot];
    kept.Container = container;
    kept.Text.assign(out_, begin);
    kept.ReadsBack = readsBack_;
    kept.Height = deepest_ - level;
  }
  readsBack_ = readsBack && readsBack_;
  reach(deepest);
}

// The flow form of a value, its members and entries through appendFlow.
void Writer::appendContainer(const Value& value, int level, size_t stopAt) {
  if (value.isObject()) {
    const Object& object = value.asObject();
    if (object.Len() == 0) {
      out_ += "{}"sv;
      return;
    }
    out_ += "{ "sv;
    bool first = true;
    object.each([&](const std::string& name, const Value& member) {
      if (out_.size() > stopAt) return;
      if (!first) out_ += ", "sv;
      first = false;
      out_ += judgedName(name).Member;
      appendFlow(member, level + 1, stopAt);
    });
    out_ += " }"sv;
    return;
  }
  if (value.isList()) {
    const List& items = *value.asList();
    if (items.empty()) {
      out_ += "[]"sv;
      return;
    }
    bool spaced = false;
    for (const Value& entry : items) spaced = spaced || isContainer(entry);
    out_ += spaced ? "[ "sv : "["sv;
    for (size_t i = 0; i < items.size() && out_.size() <= stopAt; ++i) {
      if (i > 0) out_ += ", "sv;
      appendFlow(items[i], level + 1, stopAt);
    }
    out_ += spaced ? " ]"sv : "]"sv;
    return;
  }
  appendScalar(value);
}

void Writer::emit(Key key, const Value& value, size_t indent, int depth, int level) {
  size_t start = out_.size();
  if (!isContainer(value) || isEmpty(value)) {
    appendLineStart(key, indent);
    out_ += ' ';
    appendFlow(value, level);
    out_ += '\n';
    return;
  }
  if (depth <= 0) {
    appendLineStart(key, indent);
    out_ += ' ';
    // No character takes more than four bytes: a line of more bytes than four
    // times the limit is too long already, and need not be written to its end.
    appendFlow(value, level, start + 4 * kLineLimit);
    // A line of no more bytes than the limit holds no more characters either.
    size_t written = out_.size() - start;
    if (written <= kLineLimit ||
        (written <= 4 * kLineLimit && utf8::count(std::string_view(out_).substr(start)) <= kLineLimit)) {
      out_ += '\n';
      return;
    }
    out_.resize(start);
  }
  reach(level);
  if (value.isList()) {
    appendLineStart(key, indent);
    out_ += '\n';
    for (const Value& entry : *value.asList()) emit(Key{"-"sv}, entry, indent + 2, depth - 1, level + 1);
    return;
  }
  const Object& object = value.asObject();
  bool entry = key.isEntry();
  if (!entry) {
    appendLineStart(key, indent);
    out_ += '\n';
  }
  size_t first = out_.size();
  object.each([&](const std::string& name, const Value& member) {
    emit(Key{{}, &name}, member, indent + 2, depth - 1, level + 1);
  });
  if (entry) {
    out_[first + indent] = '-';
    out_[first + indent + 1] = ' ';
  }
}

bool valueReadsBack(const Value& value, int depth, PlainReadings& readings);

// Whether a member of an Object at that depth reads back as itself; "<<" would
// be read as a merge key.
bool memberReadsBack(const std::string& name, const Value& member, int depth, PlainReadings& readings) {
  return name != "<<"sv && stringReadsBack(name, isPlain(name)) && valueReadsBack(member, depth + 1, readings);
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
  if (value.isString()) return stringReadsBack(value.asString(), isPlain(value.asString()));
  return scalarReadsBack(value, scalarText(value), readings);
}

}  // namespace

bool readsBackAsItself(const Object& document) {
  PlainReadings readings;
  bool readsBack = true;
  document.each([&](const std::string& name, const Value& member) {
    readsBack = readsBack && memberReadsBack(name, member, kTopLevel - 1, readings);
  });
  return readsBack;
}

Written writeYAML(const Object& document, const std::vector<std::string>& header) {
  Written written;
  std::string& text = written.Text;
  for (const std::string& line : header) {
    text += headerLine(line);
    text += '\n';
  }
  Writer writer(text, true);
  for (size_t i = 0; i < document.Len(); ++i) {
    const std::string& name = document.names()[i];
    const Value& value = document.valueAt(i);
    if (i > 0 && name != "kind") text += '\n';
    if ((name == "rules" || name == "tests") && value.isList() && !value.asList()->empty()) {
      writer.appendName(name);
      text += ":\n";
      bool first = true;
      for (const Value& entry : *value.asList()) {
        // The work this is part of may have to end (workStopped): its caller asks why.
        if (!workStopped().empty()) break;
        if (!first) text += '\n';
        first = false;
        writer.emit(Key{"-"sv}, entry, 2, 1, kTopLevel + 1);
      }
      continue;
    }
    writer.emit(Key{{}, &name}, value, 0, topDepth(name), kTopLevel);
  }
  written.ReadsBack = writer.readsBack();
  return written;
}

std::string toYAML(const Object& document, const std::vector<std::string>& header) {
  return writeYAML(document, header).Text;
}

std::vector<std::string> lines(const std::string& key, const Value& value, size_t indent, int depth) {
  std::string text;
  Writer(text, false).emit(Key{key}, value, indent, depth, kTopLevel);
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
  Writer(out, false).appendFlow(value, kTopLevel);
  return out;
}

std::string scalarText(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return value.asBool() ? "true" : "false";
    case Kind::Number:
      return canonicalNumberText(value.asNumberText());
    case Kind::Decimal:
      return canonicalNumberText(value.asDecimal().String());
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

std::string canonicalNumberText(std::string_view number) {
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
