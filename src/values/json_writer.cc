/*
 * Turns model values into JSON text under a JSONStyle. appendJSON writes the common leaves itself
 * when there is no limit and no normalizing; anything else goes to Writer, which keeps one Frame
 * per open list or object and loops until the stack is empty or the text reaches the limit. Every
 * string goes through appendJSONString, which picks the standard escaper or the minimal one, with
 * or without the UTF-8 check. When normalizing, a number that pelg::number rejects ends writing
 * with that error and leaves the partial text in out.
 */
#include "values/json_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "values/canonical.h"
#include "values/json_text.h"
#include "values/number_text.h"
#include "values/value_ops.h"
#include "platform/utf8.h"

namespace pelg {

namespace {

void unicodeEscape(std::string& out, char32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += json_text::kHex[(cp >> shift) & 0xF];
}

// The rest of a string from p, the first byte that needs more than a copy,
// on: kept apart from appendMinimal, so that the common case of a string that
// needs no escape stays small.
template <bool kCheckUTF8>
[[gnu::noinline]] void appendEscaped(std::string& out, std::string_view s, const char* p) {
  const char* begin = s.data();
  const char* end = begin + s.size();
  out += '"';
  // The bytes before p were already scanned as plain by appendMinimal, so they are copied in one
  // append.
  out.append(begin, p);
  while (p < end) {
    auto b = static_cast<unsigned char>(*p);
    if (kCheckUTF8 && b >= 0x80) {
      utf8::Rune rune = utf8::decode(s, static_cast<size_t>(p - begin));
      if (rune.Cp == utf8::kReplacement && rune.Size == 1) {
        out += "\\ufffd";
      } else {
        out.append(p, rune.Size);
      }
      p += rune.Size;
    } else {
      ++p;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          out += "\\u00";
          out += json_text::kHex[b >> 4];
          out += json_text::kHex[b & 0xF];
      }
    }
    // After each escaped byte or rune, the next run of plain bytes is found and copied at once.
    const char* run = p;
    p = json_text::plainRun<kCheckUTF8>(p, end);
    out.append(run, p);
  }
  out += '"';
}

template <bool kCheckUTF8>
[[gnu::always_inline]] inline void appendMinimal(std::string& out, std::string_view s) {
  const char* begin = s.data();
  const char* end = begin + s.size();
  const char* p = json_text::plainRun<kCheckUTF8>(begin, end);
  if (p != end) [[unlikely]] {
    appendEscaped<kCheckUTF8>(out, s, p);
    return;
  }
  // Most strings need no escape: the quotes and the text as they are.
  out += '"';
  out.append(begin, s.size());
  out += '"';
}

// Looks at every byte in turn, with no run scan, because far more bytes need escaping here than in
// the minimal form.
void appendStandard(std::string& out, std::string_view text) {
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
    // Each byte from 0x80 starts a decoded rune; pos advances by the rune's size, which is 1 for
    // an invalid byte.
    utf8::Rune rune = utf8::decode(text, pos);
    if (rune.Cp == utf8::kReplacement && rune.Size == 1) {
      out += "\\ufffd";
    } else if (rune.Cp == 0x2028 || rune.Cp == 0x2029) {
      unicodeEscape(out, rune.Cp);
    } else {
      out.append(text.substr(pos, rune.Size));
    }
    pos += rune.Size;
  }
  out += '"';
}

// The writer keeps its own stack of open containers, so a deep value costs
// heap, not call stack.
class Writer {
 public:
  Writer(std::string& out, const JSONStyle& style) : out_(out), style_(style) {}

  Status run(const Value& root, int depth) {
    if (!begin(root, depth)) return std::move(*error_);
    // The limit is checked only between steps, so the text can pass Limit by the last leaf or
    // string written.
    while (!stack_.empty() && out_.size() < style_.Limit) {
      Frame& f = stack_.back();
      int d = f.Depth;
      if (f.Container->isList()) {
        const List& items = *f.Container->asList();
        if (f.Next == items.size()) {
          close(']', d);
          continue;
        }
        if (f.Next > 0) out_ += ',';
        // Next is advanced before begin, because begin may push a frame, and push_back can
        // reallocate stack_ and leave f dangling.
        const Value& item = items[f.Next++];
        newline(d + 1);
        if (!begin(item, d + 1)) return std::move(*error_);
      } else {
        const Object& o = *f.Container->asObjectPtr();
        Object::NameList names = o.names();
        if (f.Next == names.size()) {
          close('}', d);
          continue;
        }
        if (f.Next > 0) out_ += ',';
        // An empty Order means member order; otherwise Order maps the writing position to the
        // member's index in names.
        size_t index = f.Order.empty() ? f.Next : f.Order[f.Next];
        ++f.Next;
        newline(d + 1);
        appendJSONString(out_, names[index], style_);
        out_ += ':';
        if (!style_.Indent.empty()) out_ += ' ';
        if (!begin(o.valueAt(index), d + 1)) return std::move(*error_);
      }
    }
    return {};
  }

 private:
  struct Frame {
    const Value* Container;
    size_t Next;
    int Depth;
    std::vector<size_t> Order;  // the member indexes in writing order; empty for member order
  };

  // In compact text nothing is written. Otherwise a line break is followed by depth copies of
  // Indent, so each line shows its nesting.
  void newline(int depth) {
    if (style_.Indent.empty()) return;
    out_ += '\n';
    for (int i = 0; i < depth; ++i) out_.append(style_.Indent);
  }

  void close(char bracket, int depth) {
    newline(depth);
    out_ += bracket;
    stack_.pop_back();
  }

  // Without Normalize, a Plain style spells the value out in plain notation, and a Stored style
  // copies number text or writes a decimal's String().
  bool number(const Value& v) {
    if (!style_.Normalize) {
      if (style_.Numbers == NumberForm::Plain) {
        out_ += plainNumberText(v);
      } else if (v.isNumberText()) {
        v.appendNumberText(out_);
      } else {
        out_ += v.asDecimal().String();
      }
      return true;
    }
    // With Normalize, the shortest double text comes first. A failure is kept in error_ for run to
    // return, and Plain then re-spells that text.
    Result<std::string> normal = pelg::number(v.isNumberText() ? v.asNumberText() : v.asDecimal().String());
    if (!normal) {
      error_ = normal.error();
      return false;
    }
    if (style_.Numbers == NumberForm::Plain) {
      out_ += plainNumberText(Value::numberText(std::move(*normal)));
    } else {
      out_ += *normal;
    }
    return true;
  }

  // Writes a leaf, or opens a container that has members.
  bool begin(const Value& v, int depth) {
    switch (v.kind()) {
      case Kind::Null:
        out_ += "null";
        return true;
      case Kind::Bool:
        out_ += v.asBool() ? "true" : "false";
        return true;
      case Kind::String:
        appendJSONString(out_, v.asString(), style_);
        return true;
      case Kind::Number:
      case Kind::Decimal:
        return number(v);
      case Kind::List:
        // An empty list or object is written whole and pushes no frame, so it stays on one line
        // and close never runs for it.
        if (v.asList()->empty()) {
          out_ += "[]";
          return true;
        }
        out_ += '[';
        stack_.push_back(Frame{&v, 0, depth, {}});
        return true;
      case Kind::Object: {
        const Object* o = v.asObjectPtr();
        if (o == nullptr) {
          out_ += style_.Normalize ? "null" : "{}";  // normalizing turns a null reference into null
          return true;
        }
        if (o->Len() == 0) {
          out_ += "{}";
          return true;
        }
        out_ += '{';
        stack_.push_back(Frame{&v, 0, depth, memberOrder(*o)});
        return true;
      }
    }
    // Reached only for kinds the switch does not name; these write nothing.
    return true;
  }

  // Kept gives an empty vector. Sorted gives the member indexes sorted by utf16Less on their
  // names, and the object itself is left as it is.
  std::vector<size_t> memberOrder(const Object& o) const {
    std::vector<size_t> order;
    if (style_.Order == MemberOrder::Kept) return order;
    Object::NameList names = o.names();
    order.resize(names.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return utf16Less(names[a], names[b]); });
    return order;
  }

  std::string& out_;
  const JSONStyle& style_;
  std::vector<Frame> stack_;
  // Set only by number, just before begin returns false; run moves it out as its status.
  std::optional<Error> error_;
};

}  // namespace

void appendJSONString(std::string& out, std::string_view text, const JSONStyle& style) {
  if (style.Escaping == Escaping::Standard) {
    appendStandard(out, text);
  } else if (style.ReplaceInvalidUTF8) {
    appendMinimal<true>(out, text);
  } else {
    appendMinimal<false>(out, text);
  }
}

Status appendJSON(std::string& out, const Value& value, const JSONStyle& style, int depth) {
  // The common leaves need no writer of their own.
  if (style.Limit == std::string::npos && !style.Normalize) {
    switch (value.kind()) {
      case Kind::Null:
        out += "null";
        return {};
      case Kind::Bool:
        out += value.asBool() ? "true" : "false";
        return {};
      case Kind::String:
        appendJSONString(out, value.asString(), style);
        return {};
      case Kind::Number:
        if (style.Numbers == NumberForm::Stored) {
          value.appendNumberText(out);
          return {};
        }
        break;
      default:
        break;
    }
  }
  return Writer(out, style).run(value, depth);
}

Result<std::string> toJSON(const Value& value, const JSONStyle& style) {
  std::string out;
  Status written = appendJSON(out, value, style);
  // On failure, the partial text in out is dropped and only the error is returned.
  if (!written) return written.error();
  return out;
}

std::string recordJSON(const Value& value, std::string_view indent) {
  JSONStyle style = json_styles::kRecord;
  style.Indent = indent;
  std::string out;
  (void)appendJSON(out, value, style);  // fails only when normalizing
  return out;
}

}  // namespace pelg
