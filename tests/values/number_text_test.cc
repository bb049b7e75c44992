/*
 * Checks the number-text routines against tables of cases: validNumber's JSON grammar, number's
 * rewrite to the shortest text of the nearest double and its range errors, readDoubleText's looser
 * reading, formatFloat and floatNumber's layout of doubles, the ShortNumber spelling and its size,
 * and scanNumber's split of text into parts. The last test builds every short text from a small
 * alphabet and checks that validNumber, ParseJSON, Decimal::parse, plainNumberText, number and
 * ParseNormalizedJSON agree on each one.
 */
#include "values/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "values/decimal.h"
#include "values/json.h"
#include "values/value_ops.h"

namespace pelg {
namespace {

TEST(ValidNumber, FollowsTheJSONGrammar) {
  // Validity is about shape, not range: negative zero, either case of e, a signed exponent with
  // leading zeros and integers far past 64 bits all pass.
  for (const char* text : {"0", "-0", "7", "10", "1.5", "-0.25", "1e5", "1E+5", "1e-05", "0.0e0", "123456789012345678901234567890"}) {
    EXPECT_TRUE(validNumber(text)) << text;
  }
  // Refused here are leading zeros in the integer part, a point without digits on both sides, an
  // exponent without digits, a leading plus, hex, surrounding spaces, the words NaN and Infinity,
  // and a second point or sign.
  for (const char* text : {"", "-", "01", "-01", "1.", ".5", "1e", "1e+", "+1", "0x10", " 1", "1 ", "NaN", "Infinity",
                           "1.5.2", "--1", "1,5", "1e5.0"}) {
    EXPECT_FALSE(validNumber(text)) << text;
  }
}

// Exponent form is used below 1e-6 and from 1e21 up, with at least two exponent digits (1e-07,
// 1e+21); in between plain digits are written, padded with zeros past the shortest significant
// digits, so 1.2345678901234568e20 becomes 123456789012345680000.
TEST(Number, GivesTheShortestTextOfTheNearestDouble) {
  const struct {
    const char* Text;
    const char* Want;
  } cases[] = {
      {"0.000001", "0.000001"},
      {"0.0000001", "1e-07"},
      {"1e-07", "1e-07"},
      {"1.5e-7", "1.5e-07"},
      {"9.99999999999999e-7", "9.99999999999999e-07"},
      {"9.999999999999999e-7", "0.000001"},  // the same double as 1e-6
      {"1e21", "1e+21"},
      {"1E+21", "1e+21"},
      {"123e18", "123000000000000000000"},
      {"1e20", "100000000000000000000"},
      {"1.2345678901234568e20", "123456789012345680000"},
      {"1e23", "1e+23"},  // not the exact binary expansion 99999999999999991611392
      {"5e-324", "5e-324"},
      {"2.5e-324", "5e-324"},
      {"1e-300", "1e-300"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"1e-400", "0"},  // underflow is no error
      {"-1e-400", "0"},
      {"2.4e-324", "0"},
      {"-0", "0"},
      {"-0.000", "0"},
      {"1.50", "1.5"},
      {"1E2", "100"},
      {"100", "100"},
      {"-2.5", "-2.5"},
      {"0.1", "0.1"},
      {"123.456", "123.456"},
      {"9007199254740993", "9007199254740992"},
      {"9223372036854775807", "9223372036854776000"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"0.00000000000000000000000000000000000000000000000000000000000000000000000000001", "1e-77"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = number(c.Text);
    // The assert stops before the dereference below when number fails, and prints its message.
    ASSERT_TRUE(got.ok()) << c.Text << ": " << got.error().message();
    EXPECT_EQ(*got, c.Want) << c.Text;
  }
}

// Range errors are one-sided: too large fails, too small rounds to zero. The error quotes good
// text as given but cuts the 401-digit integer to 40 characters, and quotes text that breaks the
// grammar as a JSON string, with its newline escaped.
TEST(Number, RefusesBadTextAndValuesBeyondADouble) {
  const struct {
    std::string Text;
    std::string Want;
  } cases[] = {
      {"1e400", "pellagon: the number 1e400 is outside the range of a double"},
      {"-1e400", "pellagon: the number -1e400 is outside the range of a double"},
      {"1.7976931348623159e308", "pellagon: the number 1.7976931348623159e308 is outside the range of a double"},
      {"1" + std::string(400, '0'), "pellagon: the number 1" + std::string(39, '0') + " is outside the range of a double"},
      {"1e999999999999999999999999", "pellagon: the number 1e999999999999999999999999 is outside the range of a double"},
      {"abc", "pellagon: \"abc\" is not a JSON number"},
      {"1\n", "pellagon: \"1\\n\" is not a JSON number"},
      {"", "pellagon: \"\" is not a JSON number"},
      {"NaN", "pellagon: \"NaN\" is not a JSON number"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = number(c.Text);
    ASSERT_FALSE(got.ok()) << c.Text;
    EXPECT_EQ(got.error().message(), c.Want);
  }
  // A huge negative exponent still reads as zero, though the matching positive one is refused.
  Result<std::string> tiny = number("1e-999999999999999999999999");
  ASSERT_TRUE(tiny.ok());
  EXPECT_EQ(*tiny, "0");
}

// Looser than the JSON grammar: a leading plus, a point with digits on one side only and uppercase
// E are read, while spaces, hex, inf, nan and underscores are not. Overflow gives TooLarge with a
// signed infinity; underflow is an ordinary Number.
TEST(ReadDoubleText, ReadsDecimalTextAsTheNearestDouble) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    const char* Text;
    DoubleReading::Kind Is;
    double Value;
  } cases[] = {
      {"0.25", DoubleReading::Number, 0.25},
      {"+0.5", DoubleReading::Number, 0.5},
      {"-2", DoubleReading::Number, -2},
      {".5", DoubleReading::Number, 0.5},
      {"5.", DoubleReading::Number, 5},
      {"1E+2", DoubleReading::Number, 100},
      {"1e-310", DoubleReading::Number, 1e-310},  // a subnormal is a double too
      {"1e-400", DoubleReading::Number, 0},        // below the least double: the nearest, zero
      {"-1e-400", DoubleReading::Number, -0.0},
      {"1e-999999999999999999999999", DoubleReading::Number, 0},
      {"1e400", DoubleReading::TooLarge, kInf},
      {"-1e400", DoubleReading::TooLarge, -kInf},
      {"", DoubleReading::NotANumber, 0},
      {"+", DoubleReading::NotANumber, 0},
      {".", DoubleReading::NotANumber, 0},
      {"1e", DoubleReading::NotANumber, 0},
      {"+-1", DoubleReading::NotANumber, 0},
      {"inf", DoubleReading::NotANumber, 0},
      {"nan", DoubleReading::NotANumber, 0},
      {"0x10", DoubleReading::NotANumber, 0},
      {" 1", DoubleReading::NotANumber, 0},
      {"1 ", DoubleReading::NotANumber, 0},
      {"1_000", DoubleReading::NotANumber, 0},
  };
  for (const auto& c : cases) {
    DoubleReading got = readDoubleText(c.Text);
    EXPECT_EQ(got.Is, c.Is) << c.Text;
    if (got.Is != DoubleReading::NotANumber) {
      EXPECT_EQ(got.Value, c.Value) << c.Text;
      // EXPECT_EQ counts 0.0 and -0.0 as equal, so the sign bit is compared on its own; this is
      // what tells -1e-400, which must give negative zero, from 1e-400.
      EXPECT_EQ(std::signbit(got.Value), std::signbit(c.Value)) << c.Text;
    }
  }
}

TEST(FormatFloat, LaysOutTheShortestDigits) {
  const struct {
    double X;
    const char* Want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-07"},
      {1e-300, "1e-300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {1e20, "100000000000000000000"},
      {1e-6, "0.000001"},
      {2.5, "2.5"},
      {100, "100"},
      {-100, "-100"},
      {0.1, "0.1"},
      {-1.5e-7, "-1.5e-07"},
      {1e23, "1e+23"},
      {9.999999999999999e20, "999999999999999900000"},
      {123456.789, "123456.789"},
      {0.000123, "0.000123"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFloat(c.X), c.Want) << c.Want;
}

TEST(FloatNumber, RefusesNaNAndInfinities) {
  for (double x : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    Result<std::string> got = floatNumber(x);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "pellagon: NaN and infinity are not JSON numbers");
  }
  // The sum of 0.1 and 0.2 is not the double nearest 0.3, so its shortest text needs seventeen
  // significant digits.
  EXPECT_EQ(*floatNumber(0.1 + 0.2), "0.30000000000000004");
}

// As the cases show, zeros are padded on the left when the point count reaches the digit count
// ({5, 3} gives 0.005), trailing zeros are kept ({150, 1} gives 15.0), and a negative zero keeps
// its minus.
TEST(ShortNumber, SpellsItsDigitsWithThePointInPlace) {
  const struct {
    ShortNumber Number;
    std::string Want;
  } cases[] = {
      {{0, 0, false}, "0"},
      {{0, 2, true}, "-0.00"},
      {{5, 3, false}, "0.005"},
      {{150, 1, false}, "15.0"},
      {{18446744073709551615u, 0, true}, "-18446744073709551615"},
      {{18446744073709551615u, 20, false}, "0.18446744073709551615"},
      {{18446744073709551615u, 19, false}, "1.8446744073709551615"},
      {{7, 64, false}, "0." + std::string(63, '0') + "7"},
      {{7, 65, true}, "-0." + std::string(64, '0') + "7"},
  };
  for (const auto& c : cases) {
    // Starting from "x" shows that appendShortNumber appends rather than overwrites;
    // shortNumberSize must equal the appended length exactly.
    std::string out = "x";
    appendShortNumber(out, c.Number);
    EXPECT_EQ(out, "x" + c.Want);
    EXPECT_EQ(shortNumberSize(c.Number), c.Want.size()) << c.Want;
  }
}

}  // namespace
}  // namespace pelg

namespace pelg {
namespace {

// scanNumber takes the longest number-shaped prefix; Mantissa is the integer and fraction digits
// read as one integer (-12.50e+3 gives 1250). An E with no digits, and a sign after it, still
// count in Size (1E-x covers 3 bytes), but they leave Exponent empty and make json() false.
TEST(ScanNumber, SplitsTheParts) {
  const struct {
    const char* Text;
    const char* Integer;
    const char* Fraction;
    const char* Exponent;
    size_t Size;
    bool JSON;
    uint64_t Mantissa;
  } cases[] = {
      {"-12.50e+3", "12", "50", "3", 9, true, 1250},
      {"0", "0", "", "", 1, true, 0},
      {"007", "007", "", "", 3, false, 7},
      {".5", "", "5", "", 2, false, 5},
      {"5.", "5", "", "", 2, false, 5},
      {"1e", "1", "", "", 2, false, 1},
      {"1E-x", "1", "", "", 3, false, 1},
      {"1.2.3", "1", "2", "", 3, true, 12},  // the shape ends at the second point
      {"abc", "", "", "", 0, false, 0},
  };
  for (const auto& c : cases) {
    NumberParts parts = scanNumber(c.Text);
    EXPECT_EQ(parts.Integer, c.Integer) << c.Text;
    EXPECT_EQ(parts.Fraction, c.Fraction) << c.Text;
    EXPECT_EQ(parts.Exponent, c.Exponent) << c.Text;
    EXPECT_EQ(parts.Size, c.Size) << c.Text;
    EXPECT_EQ(parts.json(), c.JSON) << c.Text;
    EXPECT_EQ(parts.Mantissa, c.Mantissa) << c.Text;
  }
}

// Every text of up to six characters from the bytes of number text: the
// readers that take their parts from the scanner agree with each other, and
// the shortcuts for text already in normal or plain form agree with the long way.
TEST(ScanNumber, ItsReadersAgreeOnEveryShortText) {
  // Seven bytes and lengths up to six give 137,257 texts, the empty one included.
  const std::string alphabet = "-015.e+";
  std::vector<std::string> texts{""};
  // Each round extends every text of the previous length, which lie between begin and end; end is
  // read before the loop because push_back grows texts during it.
  for (size_t begin = 0, length = 0; length < 6; ++length) {
    size_t end = texts.size();
    for (size_t i = begin; i < end; ++i) {
      for (char c : alphabet) texts.push_back(texts[i] + c);
    }
    begin = end;
  }
  for (const std::string& text : texts) {
    bool valid = validNumber(text);
    Result<Value> parsed = ParseJSON(text);
    ASSERT_EQ(parsed.ok(), valid) << text;
    if (!valid) continue;
    EXPECT_EQ(parsed->asNumberText(), text);
    std::optional<Decimal> decimal = Decimal::parse(text);
    ASSERT_TRUE(decimal.has_value()) << text;
    // The plain text of the number text must match Decimal's own String.
    EXPECT_EQ(plainNumberText(Value::numberText(text)), decimal->String()) << text;
    Result<std::string> normal = number(text);
    Result<Value> normalized = ParseNormalizedJSON(text);
    // Both must fail on the same texts, those beyond a double, and otherwise give the same
    // spelling.
    ASSERT_EQ(normal.ok(), normalized.ok()) << text;
    if (normal.ok()) {
      EXPECT_EQ(normalized->asNumberText(), *normal) << text;
    }
  }
}

}  // namespace
}  // namespace pelg
