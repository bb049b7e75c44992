// The scalar forms of a Value: number text kept as its short form alone or as
// written, decimals kept in the value or on the heap, and that both read back
// exactly as they were made.

#include "values/value.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "values/decimal.h"
#include "values/json.h"

namespace pelg {
namespace {

TEST(NumberText, ReadsBackExactlyAsWritten) {
  struct Case {
    const char* Text;
    bool HasShortForm;
    uint64_t Coefficient;
    int Fraction;
    bool Negative;
  };
  const Case cases[] = {
      {"0", true, 0, 0, false},
      {"-0", true, 0, 0, true},
      {"-0.0", true, 0, 1, true},
      {"10", true, 10, 0, false},
      {"-7", true, 7, 0, true},
      {"1.50", true, 150, 2, false},
      {"0.05", true, 5, 2, false},
      {"0.000", true, 0, 3, false},
      {"150.5", true, 1505, 1, false},
      {"9999999999999999999", true, 9999999999999999999ULL, 0, false},  // the most digits a short form holds
      {"0.999999999999999999", true, 999999999999999999ULL, 18, false},
      {"-1234567890.123456789", true, 1234567890123456789ULL, 9, true},
      // Texts the short form does not spell: kept as written.
      {"01", true, 1, 0, false},  // a leading zero, read by the short form all the same
      {"-00.5", true, 5, 1, true},
      {"18446744073709551615", false, 0, 0, false},  // twenty digits
      {"1e5", false, 0, 0, false},
      {"1E2", false, 0, 0, false},
      {"-0.5e-3", false, 0, 0, false},
      {"12345678901234567890123", false, 0, 0, false},
      {".5", true, 5, 1, false},
      {"", false, 0, 0, false},
      {"x1", false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    Value v = Value::numberText(c.Text);
    ASSERT_TRUE(v.isNumberText());
    EXPECT_TRUE(v.isNum());
    EXPECT_EQ(v.kind(), Kind::Number);
    EXPECT_FALSE(v.readAsFloat());
    EXPECT_EQ(v.asNumberText(), c.Text);
    EXPECT_EQ(v.numberTextSize(), std::string(c.Text).size());
    std::string appended = "[";
    v.appendNumberText(appended);
    EXPECT_EQ(appended, std::string("[") + c.Text);
    const ShortNumber* s = v.shortNumber();
    ASSERT_EQ(s != nullptr, c.HasShortForm);
    if (s != nullptr) {
      EXPECT_EQ(s->Coefficient, c.Coefficient);
      EXPECT_EQ(s->Fraction, c.Fraction);
      EXPECT_EQ(s->Negative, c.Negative);
    }
    Value copy = v;  // a copy reads the same
    EXPECT_EQ(copy.asNumberText(), c.Text);
    EXPECT_TRUE(copy.sameNumberText(v));
  }
}

TEST(NumberText, SameTextIsSameText) {
  struct Case {
    Value A;
    Value B;
    bool Same;
  };
  const Case cases[] = {
      {Value::numberText("1.5"), Value::numberText("1.5"), true},
      {Value::numberText("1.5"), Value::numberText("1.50"), false},  // equal numbers, other texts
      {Value::numberText("0"), Value::numberText("-0"), false},
      {Value::numberText("0.5"), Value::numberText("0.05"), false},
      {Value::numberText("1e2"), Value::numberText("1e2"), true},
      {Value::numberText("1e2"), Value::numberText("1E2"), false},
      {Value::numberText("1e2"), Value::numberText("100"), false},
      {Value::numberText("01"), Value::numberText("1"), false},
      // A float's text is kept whole, and compares by its text like any other.
      {Value::floatNumberText("1.5"), Value::numberText("1.5"), true},
      {Value::numberText("1.5"), Value::floatNumberText("1.5"), true},
      {Value::floatNumberText("1.5"), Value::numberText("1.50"), false},
      {Value::floatNumberText("1e+21"), Value::numberText("1e+21"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.A.asNumberText() + " / " + c.B.asNumberText());
    EXPECT_EQ(c.A.sameNumberText(c.B), c.Same);
    EXPECT_EQ(c.B.sameNumberText(c.A), c.Same);
  }
  Value f = Value::floatNumberText("2.5");
  EXPECT_TRUE(f.readAsFloat());
  EXPECT_TRUE(Value(f).readAsFloat());  // copies keep the mark
  ASSERT_NE(f.shortNumber(), nullptr);
  EXPECT_EQ(f.shortNumber()->Coefficient, 25u);
}

TEST(DecimalValue, ReadsBackTheSameDecimal) {
  const Decimal cases[] = {
      Decimal(),
      Decimal(true, uint64_t{0}, 0),  // a negative zero keeps its sign
      Decimal(false, uint64_t{1505}, -1),
      Decimal(true, UINT64_MAX, 7),
      Decimal(false, uint64_t{5}, INT32_MIN),
      Decimal(false, uint64_t{5}, INT32_MAX),
      Decimal(false, uint64_t{5}, int64_t{INT32_MAX} + 1),  // beyond what the value holds itself
      Decimal(true, uint64_t{3}, int64_t{INT32_MIN} - 1),
      *Decimal::parse("123456789012345678901234567890.5"),  // a coefficient beyond a word
      Decimal::fromInt(1).div(Decimal::fromInt(3)).Value,
  };
  // Plain text of an exponent near the limits runs to gigabytes: those are
  // shown as coefficient and exponent.
  auto shown = [](const Decimal& d) {
    if (d.exponent() > -100 && d.exponent() < 100) return d.String();
    return std::string(d.negative() ? "-" : "") + d.coefficient().get_str() + "e" +
           std::to_string(d.exponent());
  };
  for (const Decimal& d : cases) {
    SCOPED_TRACE(shown(d));
    Value v(d);
    ASSERT_TRUE(v.isDecimal());
    EXPECT_TRUE(v.isNum());
    Decimal back = v.asDecimal();
    EXPECT_EQ(back.negative(), d.negative());
    EXPECT_EQ(back.exponent(), d.exponent());
    EXPECT_EQ(back.smallCoefficient(), d.smallCoefficient());
    EXPECT_EQ(shown(back), shown(d));
    EXPECT_EQ(back.cmp(d), 0);
    Value copy = v;
    EXPECT_EQ(shown(copy.asDecimal()), shown(d));
  }
}

TEST(ValueKinds, TextOrEmptyReadsOnlyStrings) {
  EXPECT_EQ(textOrEmpty(Value::string("x")), "x");
  EXPECT_EQ(textOrEmpty(Value::string("")), "");
  EXPECT_EQ(textOrEmpty(Value::numberText("1")), "");
  EXPECT_EQ(textOrEmpty(Value()), "");
  ObjectPtr record = Object::make();
  record->Set("id", Value::string("x"));
  record->Set("n", Value::numberText("1"));
  EXPECT_EQ(objectOrEmpty(Value(record)).str("id"), "x");
  EXPECT_EQ(objectOrEmpty(Value(record)).str("n"), "");
  EXPECT_EQ(objectOrEmpty(Value::string("id")).Get("id"), nullptr);
}

TEST(ValueKinds, EveryFormHasItsKind) {
  struct Case {
    Value V;
    pelg::Kind Kind;
  };
  const Case cases[] = {
      {Value(), Kind::Null},
      {Value::boolean(false), Kind::Bool},
      {Value::string("1"), Kind::String},
      {Value::numberText("1"), Kind::Number},
      {Value::numberText("1e1"), Kind::Number},
      {Value(Decimal::fromInt(1)), Kind::Decimal},
      {Value(*Decimal::parse("1e99999")), Kind::Decimal},
      {Value::list(), Kind::List},
      {Value(ListPtr()), Kind::List},
      {Value::object(), Kind::Object},
      {Value(ObjectPtr()), Kind::Object},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.V.kind(), c.Kind);
    EXPECT_EQ(Value(c.V).kind(), c.Kind);
  }
}

// Copies are equal and share what is shared, a moved-from value is null, and
// a value may be assigned itself or a part of itself.
TEST(ValueKinds, CopiesMovesAndAssignmentsKeepEveryForm) {
  const std::vector<Value> forms = {
      Value(), Value::boolean(true), Value::string("a text longer than the short string buffer"),
      Value::numberText("150.5"), Value::numberText("1e400"), Value(Decimal::fromInt(-3)),
      Value(*Decimal::parse("123456789012345678901234567890.5")), Value::list({Value::numberText("1")}),
      Value::object(),
  };
  for (const Value& form : forms) {
    SCOPED_TRACE(writeJSON(form));
    Value copy = form;
    EXPECT_EQ(copy.kind(), form.kind());
    EXPECT_EQ(writeJSON(copy), writeJSON(form));
    if (form.isList()) {
      EXPECT_EQ(copy.asList().get(), form.asList());
    }
    Value moved = std::move(copy);
    EXPECT_TRUE(copy.isNull());  // what a move leaves
    EXPECT_EQ(writeJSON(moved), writeJSON(form));
    Value assigned = Value::string("before");
    assigned = moved;
    EXPECT_EQ(writeJSON(assigned), writeJSON(form));
    Value& self = assigned;
    assigned = self;
    assigned = std::move(self);
    EXPECT_EQ(writeJSON(assigned), writeJSON(form));
  }
  // The only owner of a list given its own element: the element outlives the list.
  Value nested = Value::list({Value::list({Value::string("inner element, not a short string")})});
  nested = nested.asList()->front();
  EXPECT_EQ(writeJSON(nested), R"(["inner element, not a short string"])");
  nested = std::move(nested.asList()->front());
  EXPECT_EQ(writeJSON(nested), R"("inner element, not a short string")");
  // A wrong accessor is refused, not read.
  EXPECT_THROW((void)Value::string("x").asList(), std::bad_variant_access);
}

}  // namespace
}  // namespace pelg
