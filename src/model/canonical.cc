#include "model/canonical.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "model/json.h"
#include "model/number_text.h"
#include "model/value_ops.h"
#include "platform/utf8.h"

namespace pelg {

namespace {

bool ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Canonical writer with its own stack of open containers (deep values cost
// heap, not call stack). When normalizing it writes what the normalized value
// would give, without building that value.
class CanonicalWriter {
 public:
  CanonicalWriter(std::string& out, bool normalizing) : out_(out), normalizing_(normalizing) {}

  bool run(const Value& root) {
    if (!begin(root)) return false;
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.container->isList()) {
        const List& items = *f.container->asList();
        if (f.next == items.size()) {
          out_ += ']';
          stack_.pop_back();
          continue;
        }
        if (f.next > 0) out_ += ',';
        if (!begin(items[f.next++])) return false;
      } else {
        if (f.next == f.order.size()) {
          out_ += '}';
          stack_.pop_back();
          continue;
        }
        if (f.next > 0) out_ += ',';
        const std::string& name = *f.order[f.next++];
        appendString(out_, name);
        out_ += ':';
        static const Value kAbsent;  // cannot happen: names and members are the same set
        const Value* member = f.container->asObjectPtr()->Get(name);
        if (!begin(member ? *member : kAbsent)) return false;
      }
    }
    return true;
  }

  std::optional<Error> error;

 private:
  struct Frame {
    const Value* container;
    size_t next;
    std::vector<const std::string*> order;  // an Object's names, sorted
  };

  bool putNumber(const std::string& text) {
    if (!normalizing_) {
      out_ += canonNum(Value::numberText(text));
      return true;
    }
    Result<std::string> normalized = number(text);
    if (!normalized) {
      error = normalized.error();
      return false;
    }
    out_ += canonNum(Value::numberText(std::move(*normalized)));
    return true;
  }

  bool begin(const Value& v) {
    switch (v.kind()) {
      case Kind::Null:
        out_ += "null";
        return true;
      case Kind::Bool:
        out_ += v.asBool() ? "true" : "false";
        return true;
      case Kind::String:
        appendString(out_, v.asString());
        return true;
      case Kind::Number:
        if (!normalizing_) {
          out_ += canonNum(v);
          return true;
        }
        return putNumber(v.asNumberText());
      case Kind::Decimal:
        if (!normalizing_) {
          out_ += canonNum(v);
          return true;
        }
        return putNumber(v.asDecimal().String());
      case Kind::List:
        if (v.asList()->empty()) {
          out_ += "[]";
          return true;
        }
        out_ += '[';
        stack_.push_back(Frame{&v, 0, {}});
        return true;
      case Kind::Object: {
        const ObjectPtr& o = v.asObjectPtr();
        if (!o) {
          out_ += normalizing_ ? "null" : "{}";  // normalizing turns a null reference into null
          return true;
        }
        if (o->Len() == 0) {
          out_ += "{}";
          return true;
        }
        out_ += '{';
        std::vector<const std::string*> order;
        order.reserve(o->Len());
        for (const std::string& name : o->names()) order.push_back(&name);
        std::sort(order.begin(), order.end(),
                  [](const std::string* a, const std::string* b) { return utf16Less(*a, *b); });
        stack_.push_back(Frame{&v, 0, std::move(order)});
        return true;
      }
    }
    return true;
  }

  std::string& out_;
  bool normalizing_;
  std::vector<Frame> stack_;
};

// The UTF-16 code units of a code point: one, or a surrogate pair.
struct Units {
  char16_t first;
  char16_t second;  // 0 when there is only one
};

Units units(char32_t cp) {
  if (cp < 0x10000) return {static_cast<char16_t>(cp), 0};
  cp -= 0x10000;
  return {static_cast<char16_t>(0xD800 + (cp >> 10)), static_cast<char16_t>(0xDC00 + (cp & 0x3FF))};
}

}  // namespace

Result<std::string> Canonical(const Value& value) {
  std::string out;
  CanonicalWriter w(out, true);
  if (!w.run(value)) return *w.error;
  return out;
}

std::string canonical(const Value& value) {
  std::string out;
  appendCanonical(out, value);
  return out;
}

void appendCanonical(std::string& buffer, const Value& value) { CanonicalWriter(buffer, false).run(value); }

bool utf16Less(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  // No multi-byte sequence reaches across an ASCII byte, so where both sides
  // differ (or one ends) at ASCII bytes, byte order is code-unit order.
  bool asciiA = i == a.size() || ascii(a[i]), asciiB = i == b.size() || ascii(b[i]);
  if (asciiA && asciiB) return i == n ? a.size() < b.size() : static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  // Decoding restarts cleanly after an ASCII byte: begin at the last one
  // before the difference, everything before it decodes alike.
  size_t start = i;
  while (start > 0 && !ascii(a[start - 1])) --start;
  size_t ia = start, ib = start;
  while (ia < a.size() && ib < b.size()) {
    utf8::Rune ra = utf8::decode(a, ia), rb = utf8::decode(b, ib);
    ia += ra.size;
    ib += rb.size;
    if (ra.cp == rb.cp) continue;
    Units ua = units(ra.cp), ub = units(rb.cp);
    if (ua.first != ub.first) return ua.first < ub.first;
    return ua.second < ub.second;
  }
  // Equal code points all along: the one that ended first is a prefix.
  return ia == a.size() && ib < b.size();
}

}  // namespace pelg
