#include "values/value_ops.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "values/canonical.h"
#include "values/eval_error.h"
#include "values/evaluation_budget.h"
#include "values/largest_double.h"
#include "values/normalize.h"
#include "values/number_text.h"
#include "values/rebuild.h"

namespace pelg {

namespace {

// Whether number text is already what String() of its decimal gives: no
// exponent, no leading zeros, no trailing fraction zeros, not a negative zero.
bool plainAlready(std::string_view t) {
  NumberParts parts = scanNumber(t);
  if (parts.Size != t.size() || parts.ExponentMark || !parts.json()) return false;
  if (!parts.Point) return !(parts.Negative && parts.Integer == "0");
  return parts.Fraction.back() != '0';
}

// Whether number text leaves an expression as it is: plain already (see
// plainAlready), not zero, at most 15 significant digits (nothing to round, and
// the nearest double's shortest text gives the same digits back) and, when it
// has a fraction, at least 0.00001 (never written with an exponent then).
bool plainAsItIs(std::string_view t) {
  if (!plainAlready(t)) return false;
  NumberParts parts = scanNumber(t);
  if (parts.Integer != "0") return parts.Integer.size() + parts.Fraction.size() <= 15;
  size_t zeros = 0;
  while (zeros < parts.Fraction.size() && parts.Fraction[zeros] == '0') ++zeros;
  return zeros < parts.Fraction.size() && zeros <= 4 && parts.Fraction.size() - zeros <= 15;
}

int digitCount(uint64_t n) {
  int digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

// plainAlready of the text a spelled short form stands for.
bool plainAlready(const ShortNumber& s) {
  if (s.Fraction == 0) return !(s.Negative && s.Coefficient == 0);
  return s.Coefficient % 10 != 0;
}

// plainAsItIs of the text a spelled short form stands for, read off the form.
bool plainAsItIs(const ShortNumber& s) {
  if (s.Coefficient == 0 || !plainAlready(s)) return false;
  int digits = digitCount(s.Coefficient);
  if (digits > 15) return false;
  // With no integer digits but 0, at most four zeros follow the point.
  return digits > s.Fraction || s.Fraction - digits <= 4;
}

// A number leaving an expression: 15 significant digits, then stored form.
Value plainNumber(const Value& v) {
  // The common case, decided on the text alone: the same text comes back.
  if (const ShortNumber* s = v.spelledShortNumber()) {
    if (plainAsItIs(*s)) return v;
  } else if (v.isNumberText() && !v.readAsFloat() && plainAsItIs(v.asNumberText())) {
    return v;
  }
  // A word-sized result of at most 15 digits, as most results of data are: its
  // plain text needs no rounding, and (at least 0.00001 when it has a
  // fraction) the nearest double's shortest text is that text again.
  if (v.isDecimal()) {
    Decimal d = v.asDecimal();
    if (d.smallCoefficient() && d.smallValue() != 0 && d.exponent() >= -40 && d.exponent() <= 20 &&
        d.digits() <= 15 && (d.exponent() >= 0 || d.adjusted() >= -5 || d.isWhole())) {
      // That text is the coefficient without the zeros String drops, and its
      // point: its short form, when it has at most 19 digits.
      uint64_t c = d.smallValue();
      int64_t e = d.exponent();
      while (e < 0 && c % 10 == 0) {
        c /= 10;
        ++e;
      }
      int64_t digits = 1;
      for (uint64_t rest = c; rest >= 10; rest /= 10) ++digits;
      if (e >= 0 && digits + e <= 19) {
        return Value::shortNumberText(ShortNumber{c * kWordPowersOfTen[static_cast<size_t>(e)], 0, d.negative()});
      }
      if (e < 0 && std::max(digits, 1 - e) <= 19) {
        return Value::shortNumberText(ShortNumber{c, static_cast<int>(-e), d.negative()});
      }
      return Value::numberText(d.String());
    }
  }
  Decimal r = decimalOrZero(v).round(15);
  Decimal magnitude = r.negative() ? r.negate() : r;
  if (magnitude.cmp(largestDouble()) > 0) fail("number out of range");
  if (r.isWhole()) return Value::numberText(r.String());
  if (r.adjusted() < -400) return Value::numberText("0");
  Result<std::string> text = number(r.String());
  if (!text) fail(text.error().message());  // unreachable for a bounded, valid plain text
  return Value::numberText(std::move(*text));
}

std::string renderLeaf(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "";
    case Kind::Bool:
      return v.asBool() ? "true" : "false";
    case Kind::String:
      return v.asString();
    case Kind::Number:
    case Kind::Decimal:
      return plainNumberText(v);
    default:
      spendOn(v);
      return canonical(v);
  }
}

}  // namespace

Decimal decimalOrZero(const Value& value) {
  if (value.isDecimal()) return value.asDecimal();
  if (value.isNumberText()) {
    if (const ShortNumber* s = value.shortNumber()) return Decimal(s->Negative, s->Coefficient, -s->Fraction);
    if (auto d = Decimal::parse(value.asNumberText())) return *d;
  }
  return Decimal();
}

std::string plainNumberText(const Value& value) {
  if (const ShortNumber* s = value.spelledShortNumber()) {
    if (plainAlready(*s)) return value.asNumberText();
  } else if (value.isNumberText() && plainAlready(value.asNumberText())) {
    return value.asNumberText();
  }
  return decimalOrZero(value).String();
}

// Inside an evaluation every node visited and every byte written spends its budget.
std::string render(const Value& value) {
  if (!value.isList()) {
    std::string text = renderLeaf(value);
    spendText(text.size());
    return text;
  }
  // Nested lists flatten into one ", "-joined text; kept iterative for deep lists.
  std::string out;
  struct Frame {
    const List* Items;
    size_t Next;
  };
  std::vector<Frame> stack{{value.asList(), 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.Next == f.Items->size()) {
      stack.pop_back();
      continue;
    }
    if (f.Next > 0) out += ", ";
    const Value& item = (*f.Items)[f.Next++];
    spendSteps(1);
    if (item.isList()) {
      stack.push_back(Frame{item.asList(), 0});
    } else {
      std::string leaf = renderLeaf(item);
      spendText(leaf.size());
      out += leaf;
    }
  }
  return out;
}

Value plain(const Value& value) {
  spendOn(value);
  // Most results are one scalar: no tree to rebuild.
  if (value.kind() < Kind::List) return value.isNum() ? plainNumber(value) : value;
  return *rebuild(value, false, [](const Value& v) -> Result<Value> {
    if (v.isNum()) return plainNumber(v);
    return v;
  });
}

namespace {

// equal of two values of which x is no list or Object; the step of the visit is spent.
bool sameLeaf(const Value& x, const Value& y) {
  switch (x.kind()) {
    case Kind::Null:
      return y.isNull();
    case Kind::Bool:
      return y.isBool() && x.asBool() == y.asBool();
    case Kind::String:
      // Texts of different lengths differ without a byte being read.
      if (!y.isString() || x.asString().size() != y.asString().size()) return false;
      spendText(x.asString().size());
      return x.asString() == y.asString();
    case Kind::Number:
    case Kind::Decimal:
      if (!y.isNum()) return false;
      if (x.isNumberText()) spendText(x.numberTextSize());
      if (x.isNumberText() && y.isNumberText() && x.sameNumberText(y)) return true;
      return decimalOrZero(x).cmp(decimalOrZero(y)) == 0;
    default:
      return false;
  }
}

}  // namespace

bool equal(const Value& a, const Value& b) {
  // Most comparisons are of two scalars: no work list for them.
  if (a.kind() < Kind::List) {
    spendSteps(1);
    return sameLeaf(a, b);
  }
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    spendSteps(1);
    switch (x->kind()) {
      case Kind::List: {
        if (!y->isList()) return false;
        const List& xs = *x->asList();
        const List& ys = *y->asList();
        if (xs.size() != ys.size()) return false;
        if (&xs == &ys) break;
        for (size_t i = 0; i < xs.size(); ++i) pending.emplace_back(&xs[i], &ys[i]);
        break;
      }
      case Kind::Object: {
        if (!y->isObject()) return false;
        const Object& xo = x->asObject();
        const Object& yo = y->asObject();
        if (xo.Len() != yo.Len()) return false;
        if (&xo == &yo) break;
        for (const std::string& name : xo.names()) {
          const Value* other = yo.Get(name);
          if (!other) return false;
          pending.emplace_back(xo.Get(name), other);
        }
        break;
      }
      default:
        if (!sameLeaf(*x, *y)) return false;
        break;
    }
  }
  return true;
}

bool equalHost(const Value& a, const Value& b) {
  Result<Value> x = normalize(a);
  if (!x) return false;
  Result<Value> y = normalize(b);
  if (!y) return false;
  return equal(*x, *y);
}

bool truthyAsDecimal(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return false;
    case Kind::Bool:
      return value.asBool();
    case Kind::Number:
    case Kind::Decimal:
      return !decimalOrZero(value).isZero();
    case Kind::String:
      return !value.asString().empty();
    case Kind::List:
      return !value.asList()->empty();
    case Kind::Object:
      return value.asObjectPtr() && value.asObjectPtr()->Len() > 0;
  }
  return true;
}

std::string_view typeOf(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "boolean";
    case Kind::String:
      return "string";
    case Kind::Number:
    case Kind::Decimal:
      return "number";
    case Kind::List:
      return "list";
    case Kind::Object:
      return "object";
  }
  return "object";
}

}  // namespace pelg
