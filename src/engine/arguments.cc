#include "engine/arguments.h"

#include <charconv>

#include "model/eval_error.h"
#include "model/evaluation_budget.h"
#include "model/number_text.h"
#include "model/show.h"

namespace pelg {

namespace {

// Short number texts compared by value without making decimals of them.
int compareShort(const ShortNumber& a, const ShortNumber& b) {
  int sa = a.Coefficient == 0 ? 0 : (a.Negative ? -1 : 1);
  int sb = b.Coefficient == 0 ? 0 : (b.Negative ? -1 : 1);
  if (sa != sb || sa == 0) return sa < sb ? -1 : (sa > sb ? 1 : 0);
  // Both at the finer scale: 19 digits times 10^19 stays below 2^128.
  using u128 = unsigned __int128;
  u128 x = a.Coefficient;
  u128 y = b.Coefficient;
  if (a.Fraction < b.Fraction) {
    x *= kWordPowersOfTen[b.Fraction - a.Fraction];
  } else if (b.Fraction < a.Fraction) {
    y *= kWordPowersOfTen[a.Fraction - b.Fraction];
  }
  int r = x < y ? -1 : (x > y ? 1 : 0);
  return sa * r;
}

}  // namespace

Decimal numberFromText(const Value& value) {
  spendText(value.asNumberText().size());
  // Number text is valid JSON by construction; text that still does not
  // parse reads as zero, as everywhere else in the model.
  std::optional<Decimal> d = Decimal::parse(value.asNumberText());
  return d ? *d : Decimal();
}

void numberExpected(const Value& value) { fail("number expected, got " + show(value)); }

int compareNum(const Value& a, const Value& b) {
  if (a.isNumberText() && b.isNumberText()) {
    const ShortNumber* x = a.shortNumber();
    const ShortNumber* y = b.shortNumber();
    if (x != nullptr && y != nullptr) return compareShort(*x, *y);
  }
  Decimal x = num(a);
  Decimal y = num(b);
  return x.cmp(y);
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
