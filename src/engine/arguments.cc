#include "engine/arguments.h"

#include <charconv>

#include "model/evaluation_budget.h"
#include "model/language.h"

namespace pelg {

namespace {

// The common number texts of data, such as 150.5, -3 or 10: at most 19
// digits, no exponent, read straight into a machine-word coefficient. Any
// other text is left to Decimal::parse, which gives the same value.
bool readShortNumber(std::string_view t, Decimal& out) {
  size_t i = 0;
  bool negative = !t.empty() && t[0] == '-';
  if (negative) ++i;
  uint64_t coefficient = 0;
  int digits = 0;
  int64_t fraction = 0;
  bool point = false;
  bool any = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      if (++digits > 19) return false;
      coefficient = coefficient * 10 + static_cast<uint64_t>(c - '0');
      if (point) ++fraction;
      any = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (!any) return false;
  out = Decimal(negative, coefficient, -fraction);
  return true;
}

}  // namespace

Decimal num(const Value& value) {
  if (value.isDecimal()) return value.asDecimal();
  if (value.isNumberText()) {
    Decimal quick;
    if (readShortNumber(value.asNumberText(), quick)) return quick;
    spendText(value.asNumberText().size());
    // Number text is valid JSON by construction; text that still does not
    // parse reads as zero, as everywhere else in the model.
    std::optional<Decimal> d = Decimal::parse(value.asNumberText());
    return d ? *d : Decimal();
  }
  fail("number expected, got " + show(value));
}

bool boolean(const Value& value) {
  if (!value.isBool()) fail("boolean expected, got " + show(value));
  return value.asBool();
}

const std::string& text(const Value& value) {
  if (!value.isString()) fail("string expected, got " + show(value));
  // Every text operator reads (and many copy) the whole string.
  spendText(value.asString().size());
  return value.asString();
}

int64_t index(const Value& value, std::string_view what) {
  Decimal d = num(value);
  if (d.isZero()) return 0;  // negative zero passes
  if (d.negative() || !d.isWhole()) fail(std::string(what) + " must be a non-negative whole number");
  return d.toInt();
}

Value intNumber(int64_t n) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
  (void)ec;
  return Value::numberText(std::string(buffer, end));
}

}  // namespace pelg
