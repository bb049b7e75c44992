#include "engine/arguments.h"

#include <charconv>

#include "values/eval_error.h"
#include "values/evaluation_budget.h"
#include "values/number_text.h"
#include "values/show.h"

namespace pelg {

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
  // A decimal (a computed value) against number text with a short form, either way round.
  if (a.isDecimal()) {
    if (const ShortNumber* y = b.shortNumber()) return compareDecimalWithShort(a.asDecimal(), *y);
  } else if (b.isDecimal()) {
    if (const ShortNumber* x = a.shortNumber()) return -compareDecimalWithShort(b.asDecimal(), *x);
  }
  Decimal x = expectNumber(a);
  Decimal y = expectNumber(b);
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
  Decimal d = expectNumber(value);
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
