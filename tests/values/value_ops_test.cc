/*
 * Tests the operations on values: decimalOrZero, plainNumberText, render, plain, equal, equalHost,
 * truthyAsDecimal and typeOf. The helpers build numbers either as number text or as Decimal, so
 * each operation is checked on both forms. plain is covered most: it rounds to fifteen significant
 * digits, picks plain or shortest-double text, throws EvalError past the largest double and
 * rebuilds containers without changing its input.
 */
#include "values/value_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "values/canonical.h"
#include "values/eval_error.h"
#include "values/json.h"
#include "values/number_text.h"

namespace pelg {
namespace {

// A parse failure fails the test and gives null, so the case goes on.
Value parsedValue(std::string_view text) {
  Result<Value> v = ParseJSON(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}

// The same number can be given as kept text (numValue) or as a parsed Decimal (decimal).
Value numValue(std::string text) { return Value::numberText(std::move(text)); }
Value decimal(std::string_view text) {
  std::optional<Decimal> d = Decimal::parse(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d ? Value(*d) : Value();
}

TEST(Dec, ReadsNumbersAndGivesZeroForTheRest) {
  EXPECT_EQ(decimalOrZero(numValue("1.50")).String(), "1.5");
  EXPECT_EQ(decimalOrZero(decimal("-2.25")).String(), "-2.25");
  // Strings, even of digits, null, booleans, number text that does not parse and lists all give a
  // positive zero with exponent zero.
  for (const Value& v : {Value::string("12"), Value(), Value::boolean(true), numValue("x1"), Value::list()}) {
    Decimal d = decimalOrZero(v);
    EXPECT_TRUE(d.isZero());
    EXPECT_FALSE(d.negative());
    EXPECT_EQ(d.exponent(), 0);
  }
}

// No exponent is ever written, and digits past a double's precision are kept (the 31-digit case),
// so this is exact decimal text.
TEST(CanonNum, WritesPlainDecimalText) {
  const struct {
    const char* Text;
    std::string Want;
  } cases[] = {
      {"1E2", "100"},
      {"1.50", "1.5"},
      {"-0", "0"},
      {"-0.0", "0"},
      {"0.00", "0"},
      {"0", "0"},
      {"1e-7", "0.0000001"},
      {"1e21", "1" + std::string(21, '0')},
      {"0.5", "0.5"},
      {"-12.25", "-12.25"},
      {"100", "100"},
      {"-7", "-7"},
      {"12.340e1", "123.4"},
      {"123456789012345678901234567890.5", "123456789012345678901234567890.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(plainNumberText(numValue(c.Text)), c.Want) << c.Text;
  EXPECT_EQ(plainNumberText(decimal("2.50")), "2.5");
}

// Strings come out unquoted and nested lists are flattened into one comma-separated run in which
// null, and an empty inner list, are empty items; objects are written as JSON sorted by name, with
// numbers plain.
TEST(Render, GivesTheTextFormOfEachKind) {
  Value list = Value::list({numValue("1"), Value::string("a"), Value::list({Value::boolean(true), Value()})});
  EXPECT_EQ(render(list), "1, a, true, ");
  EXPECT_EQ(render(Value()), "");
  EXPECT_EQ(render(numValue("1.50")), "1.5");
  EXPECT_EQ(render(decimal("1e3")), "1000");
  EXPECT_EQ(render(Value::string("plain \"text\"")), "plain \"text\"");
  EXPECT_EQ(render(Value::boolean(false)), "false");
  EXPECT_EQ(render(parsedValue(R"({"b":1.0,"a":"x"})")), R"({"a":"x","b":1})");
  EXPECT_EQ(render(parsedValue(R"([[], [1, [2]], {"k":[]}])")), R"(, 1, 2, {"k":[]})");
  EXPECT_EQ(render(Value::list()), "");
}

// Fifteen significant digits are kept, so 12345678901234567890 becomes 12345678901234600000; the
// subnormal 1.5e-320 survives, and small fractions take number's exponent form (1e-07).
TEST(Plain, RoundsNumbersToFifteenDigits) {
  const struct {
    Value In;
    const char* Want;
  } cases[] = {
      {decimal("2.5000000000000004"), "2.5"},
      {decimal("12345678901234567890"), "12345678901234600000"},
      {decimal("123456789012345678"), "123456789012346000"},
      {decimal("1e21"), "1000000000000000000000"},
      {decimal("1e-401"), "0"},
      {decimal("1e-390"), "0"},  // below the smallest double
      {decimal("1.5e-320"), "1.5e-320"},
      {decimal("0.3"), "0.3"},
      {decimal("0.3333333333333333333333333333333333"), "0.333333333333333"},
      {decimal("0.6666666666666666666666666666666667"), "0.666666666666667"},
      {decimal("1e-7"), "1e-07"},
      {decimal("-0"), "0"},
      {decimal("-1.25"), "-1.25"},
      {numValue("1.50"), "1.5"},
      {numValue("1E2"), "100"},
      {numValue("0.1"), "0.1"},
  };
  for (const auto& c : cases) {
    Value v = plain(c.In);
    ASSERT_TRUE(v.isNumberText()) << c.Want;
    EXPECT_EQ(v.asNumberText(), c.Want);
  }
  // Results of Decimal arithmetic round the same way: one third gives fifteen threes and 0.1 plus
  // 0.2 gives exactly 0.3.
  Value third = Value(Decimal::fromInt(1).div(Decimal::fromInt(3)).Value);
  EXPECT_EQ(plain(third).asNumberText(), "0.333333333333333");
  Value sum = Value(decimal("0.1").asDecimal().add(decimal("0.2").asDecimal()).Value);
  EXPECT_EQ(plain(sum).asNumberText(), "0.3");
}

// Number text that leaves as it is must come out as its decimal would: around
// 15 significant digits, the exponent form of small numbers, zeros and signs.
TEST(Plain, GivesNumberTextTheTextOfItsDecimal) {
  // Prefixes of an 18-digit string, with the point after each position, either sign and up to
  // seven leading zeros after the point, plus 123 and -1 at exponents from -45 to 25.
  std::vector<std::string> texts = {"0", "-0", "0.0", "-0.0", "10", "-7", "1.50", "0.5", "-0.5", "150.5"};
  const std::string digits = "123456789012345678";
  for (size_t n = 1; n <= digits.size(); ++n) {
    std::string d = digits.substr(0, n);
    for (size_t point = 1; point <= n; ++point) {
      std::string t = d.substr(0, point) + (point < n ? "." + d.substr(point) : "");
      texts.push_back(t);
      texts.push_back("-" + t);
    }
    for (int zeros = 0; zeros <= 7; ++zeros) texts.push_back("0." + std::string(static_cast<size_t>(zeros), '0') + d);
  }
  for (int e = -45; e <= 25; e += 5) {
    texts.push_back("123e" + std::to_string(e));
    texts.push_back("-1e" + std::to_string(e));
  }
  for (const std::string& t : texts) {
    // What a number leaving an expression is: rounded to 15 digits, then the
    // whole number's plain text or the shortest text of the nearest double.
    Decimal r = decimal(t).asDecimal().round(15);
    // Whole results keep the Decimal's plain text, which number would put in exponent form from
    // 1e21 up.
    std::string want = r.isWhole() ? r.String() : *number(r.String());
    EXPECT_EQ(plain(numValue(t)).asNumberText(), want) << t;
    EXPECT_EQ(plain(decimal(t)).asNumberText(), want) << t;
    // The same number text as reading that text gives, not only the same spelling.
    EXPECT_TRUE(plain(decimal(t)).sameNumberText(Value::numberText(want))) << t;
  }
}

// The limit holds after rounding to fifteen digits; 1.797693134862e308, already short, passes and
// is written as 309 plain digits. Numbers nested in lists are checked too.
TEST(Plain, RefusesNumbersBeyondTheLargestDouble) {
  for (const char* text : {"1e309", "-1e309", "1.7976931348623157e308"}) {  // the last rounds up past it
    try {
      plain(decimal(text));
      ADD_FAILURE() << text << " passed";
    } catch (const EvalError& e) {
      EXPECT_EQ(e.Message, "number out of range") << text;
    }
  }
  EXPECT_EQ(plain(decimal("1.797693134862e308")).asNumberText().size(), 309u);
  try {
    plain(Value::list({numValue("1"), Value::list({numValue("1e400")})}));
    ADD_FAILURE() << "nested out-of-range number passed";
  } catch (const EvalError& e) {
    EXPECT_EQ(e.Message, "number out of range");
  }
}

// A new root comes back, the input keeps its spelling, order is kept, and a null ObjectPtr member
// becomes a real empty object.
TEST(Plain, RebuildsContainersInOrder) {
  Value v = parsedValue(R"({"z":[1.50,"s",null,true],"a":{"n":2.0}})");
  v.asObjectPtr()->Set("nil", Value(ObjectPtr()));
  v.asObjectPtr()->Set("d", decimal("0.1000000000000000055511151231257827"));
  Value p = plain(v);
  EXPECT_EQ(writeJSON(p), R"({"z":[1.5,"s",null,true],"a":{"n":2},"nil":{},"d":0.1})");
  EXPECT_NE(p.asObjectPtr(), v.asObjectPtr());
  EXPECT_NE(p.asObject().valueOrNull("nil").asObjectPtr(), nullptr);
  EXPECT_EQ(writeJSON(v), R"({"z":[1.50,"s",null,true],"a":{"n":2.0},"nil":{},"d":0.1000000000000000055511151231257827})");
}

// Numbers compare by value across spelling and form, objects by members regardless of order, lists
// by order and length; a null ObjectPtr equals an empty object but not null. Each pair is checked
// both ways round.
TEST(Equal, ComparesNumbersByValueAndObjectsRegardlessOfOrder) {
  const struct {
    Value A, B;
    bool Equal;
  } cases[] = {
      {numValue("1"), numValue("1.0"), true},
      {numValue("1"), numValue("1e0"), true},
      {numValue("1"), decimal("1.000"), true},
      {numValue("-0"), numValue("0"), true},
      {numValue("1"), Value::string("1"), false},
      {Value(), Value(), true},
      {Value(), Value::boolean(false), false},
      {Value::boolean(true), Value::boolean(true), true},
      {Value::string("a"), Value::string("a"), true},
      {Value::string("a"), Value::string("A"), false},
      {parsedValue(R"({"a":1,"b":[1,2]})"), parsedValue(R"({"b":[1.0,2],"a":1})"), true},
      {parsedValue(R"({"a":1})"), parsedValue(R"({"a":1,"b":2})"), false},
      {parsedValue(R"({"a":1,"c":2})"), parsedValue(R"({"a":1,"b":2})"), false},
      {parsedValue(R"([1,2])"), parsedValue(R"([2,1])"), false},
      {parsedValue(R"([1])"), parsedValue(R"([1,1])"), false},
      {Value(ObjectPtr()), Value::object(), true},
      {Value(ObjectPtr()), Value(), false},
      {Value::list(), Value::object(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal(c.A, c.B), c.Equal) << writeJSON(c.A) << " vs " << writeJSON(c.B);
    EXPECT_EQ(equal(c.B, c.A), c.Equal) << writeJSON(c.B) << " vs " << writeJSON(c.A);
  }
}

// Both sides are normalized first, so texts that read as the same double match where equal refuses
// them, and a number beyond a double gives false.
TEST(Equal, NormalizesHostValuesFirst) {
  EXPECT_TRUE(equalHost(numValue("1.50"), Value(Decimal(false, uint64_t{15}, -1))));
  EXPECT_TRUE(equalHost(numValue("9007199254740993"), numValue("9007199254740992")));  // the same double
  EXPECT_FALSE(equal(numValue("9007199254740993"), numValue("9007199254740992")));
  EXPECT_FALSE(equalHost(numValue("1e400"), numValue("1e400")));  // cannot be normalized
  EXPECT_FALSE(equalHost(Value(), numValue("x")));
  EXPECT_TRUE(equalHost(Value(ObjectPtr()), Value()));  // a null Object normalizes to null
}

// Zero in any spelling, null, false and empty strings, lists and objects are false; any other
// string, "false" included, and a list holding null are true.
TEST(Truthy, FollowsTheLanguage) {
  const struct {
    Value V;
    bool Truth;
  } cases[] = {
      {Value(), false},
      {Value::boolean(false), false},
      {Value::boolean(true), true},
      {numValue("0"), false},
      {numValue("0.0"), false},
      {numValue("-0"), false},
      {numValue("0e5"), false},
      {numValue("0.001"), true},
      {numValue("1e-400"), true},  // exact: no double is this small
      {decimal("0"), false},
      {decimal("-3"), true},
      {Value::string(""), false},
      {Value::string("false"), true},
      {Value::list(), false},
      {Value::list({Value()}), true},
      {Value::object(), false},
      {Value(ObjectPtr()), false},
      {parsedValue(R"({"a":null})"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(truthyAsDecimal(c.V), c.Truth) << writeJSON(c.V);
}

// Both number forms name as number, and a null ObjectPtr is still an object.
TEST(TypeOf, NamesEachKind) {
  EXPECT_EQ(typeOf(Value()), "null");
  EXPECT_EQ(typeOf(numValue("1")), "number");
  EXPECT_EQ(typeOf(decimal("1")), "number");
  EXPECT_EQ(typeOf(Value::string("")), "string");
  EXPECT_EQ(typeOf(Value::boolean(false)), "boolean");
  EXPECT_EQ(typeOf(Value::list()), "list");
  EXPECT_EQ(typeOf(Value::object()), "object");
  EXPECT_EQ(typeOf(Value(ObjectPtr())), "object");
}

}  // namespace
}  // namespace pelg
