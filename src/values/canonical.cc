#include "values/canonical.h"

#include <algorithm>

#include "values/json_writer.h"
#include "platform/utf8.h"

namespace pelg {

namespace {

bool ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// The UTF-16 code units of a code point: one, or a surrogate pair.
struct Units {
  char16_t First;
  char16_t Second;  // 0 when there is only one
};

Units units(char32_t cp) {
  if (cp < 0x10000) return {static_cast<char16_t>(cp), 0};
  cp -= 0x10000;
  return {static_cast<char16_t>(0xD800 + (cp >> 10)), static_cast<char16_t>(0xDC00 + (cp & 0x3FF))};
}

}  // namespace

Result<std::string> canonicalOfHost(const Value& value) {
  JSONStyle style = json_styles::kCanonical;
  style.Normalize = true;
  return toJSON(value, style);
}

std::string canonical(const Value& value) {
  std::string out;
  appendCanonical(out, value);
  return out;
}

void appendCanonical(std::string& buffer, const Value& value) {
  (void)appendJSON(buffer, value, json_styles::kCanonical);  // fails only when normalizing
}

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
    ia += ra.Size;
    ib += rb.Size;
    if (ra.Cp == rb.Cp) continue;
    Units ua = units(ra.Cp), ub = units(rb.Cp);
    if (ua.First != ub.First) return ua.First < ub.First;
    return ua.Second < ub.Second;
  }
  // Equal code points all along: the one that ended first is a prefix.
  return ia == a.size() && ib < b.size();
}

}  // namespace pelg
