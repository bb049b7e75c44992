/*
 * Checks Decimal's arithmetic, rounding, comparison, text conversion and component accessors
 * against worked expectations. Most cases parse text with decimalOf and compare either String
 * output or cmp results. The table tests route Op codes through apply, so one loop covers add,
 * sub, mul, div and rem, and a nullptr expectation means the Checked result must have Overflowed
 * set. padded gives the same value with extra zeros in the coefficient, and several tests require
 * padded operands to give the same overflow flag, value and text as the originals.
 */
#include "values/decimal.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace pelg {
namespace {

// Records a non-fatal failure when parse returns nothing and falls back to a default-constructed
// Decimal, so the calling test keeps running and reports every bad case.
Decimal decimalOf(std::string_view text) {
  std::optional<Decimal> d = Decimal::parse(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(Decimal());
}

// Requires that no overflow occurred and returns the text. On overflow the failure is still
// recorded and Value's text is returned, so a table entry can compare strings in one expression.
std::string checkedText(const Decimal::Checked& c) {
  EXPECT_FALSE(c.Overflowed);
  return c.Value.String();
}

// The same value with k more zeros in its coefficient: past a machine word
// (k = 25 leaves most within 128 bits) or past 128 bits (k = 45), so that the
// operations take their wider paths.
Decimal padded(const Decimal& d, int k = 45) {
  // The value is unchanged: 25e-1 with k = 45 becomes 25 times 10^45 at exponent -46. Only the
  // coefficient's width changes.
  return Decimal(d.negative(), d.coefficient() * Decimal::pow10(k), d.exponent() - k);
}

// The trace messages print an Op as its integer, so Add is 0 through Rem, which is 4.
enum class Op { Add, Sub, Mul, Div, Rem };

// Maps an Op to the matching Checked operation so that table rows can name the operation as data.
Decimal::Checked apply(Op op, const Decimal& a, const Decimal& b) {
  switch (op) {
    case Op::Add: return a.add(b);
    case Op::Sub: return a.sub(b);
    case Op::Mul: return a.mul(b);
    case Op::Div: return a.div(b);
    case Op::Rem: return a.rem(b);
  }
  // Reached only for a value outside the five listed, and gives a default Checked.
  return {};
}

// One row of the arithmetic table; A and B are parsed with decimalOf when the row is run.
struct ArithCase {
  pelg::Op Op;
  const char* A;
  const char* B;
  const char* Want;  // nullptr: overflowed
};

TEST(DecimalArithmetic, Cases) {
  // Results keep 34 significant digits and round half even. For 1 + 1.5e-33 the 35th digit is a 5
  // after a 1, a tie rounded to the even 2; for 1 + 5e-34 the tie rounds to 1; anything past the
  // tie, such as 5.000000000000001e-34, rounds up. For rem, 1e34 rem 3 has a 34-digit quotient and
  // gives 1, while 1e35 rem 3 needs 35 digits and overflows. The sign of a remainder follows the
  // dividend.
  const ArithCase cases[] = {
      // The sticky unit: digits far below decide only the direction of rounding.
      {Op::Add, "1", "1.5e-33", "1.000000000000000000000000000000002"},
      {Op::Add, "1", "5e-34", "1"},
      {Op::Add, "1", "5.000000000000001e-34", "1.000000000000000000000000000000001"},
      {Op::Add, "1", "1e-40", "1"},
      {Op::Add, "1", "-1e-40", "1"},
      {Op::Add, "0.1", "0.2", "0.3"},
      {Op::Add, "0.00", "5", "5"},
      {Op::Add, "1e30", "1", "1000000000000000000000000000001"},
      {Op::Add, "-7", "7", "0"},
      {Op::Add, "99999999999999999999", "1", "100000000000000000000"},
      {Op::Add, "18446744073709551615", "18446744073709551615", "36893488147419103230"},
      {Op::Sub, "0.3", "0.1", "0.2"},
      {Op::Sub, "1", "1e-34", "0.9999999999999999999999999999999999"},
      {Op::Sub, "-2.5", "-2.5", "0"},
      {Op::Mul, "1.5", "-2", "-3"},
      {Op::Mul, "18446744073709551615", "18446744073709551615", "340282366920938463426481119284349100000"},
      {Op::Mul, "1e999999", "10", nullptr},
      {Op::Mul, "1e-999999", "1e-999999", "0"},
      {Op::Div, "1", "3", "0.3333333333333333333333333333333333"},
      {Op::Div, "2", "3", "0.6666666666666666666666666666666667"},
      {Op::Div, "1", "7", "0.1428571428571428571428571428571429"},
      {Op::Div, "10", "4", "2.5"},
      {Op::Div, "-1", "8", "-0.125"},
      {Op::Div, "0", "-3", "0"},
      {Op::Div, "1e999999", "0.1", nullptr},
      {Op::Div, "1", "18446744073709551615", "5.421010862427522170331137592055280e-20"},
      {Op::Rem, "7.5", "2", "1.5"},
      {Op::Rem, "-7", "3", "-1"},
      {Op::Rem, "7", "-3", "1"},
      {Op::Rem, "1", "10", "1"},
      {Op::Rem, "0.05", "10", "0.05"},
      {Op::Rem, "10", "0.3", "0.1"},
      {Op::Rem, "1e40", "3", nullptr},
      {Op::Rem, "1e35", "3", nullptr},
      {Op::Rem, "1e34", "3", "1"},
      {Op::Rem, "99999999999999999999999999999999999", "1", nullptr},
      {Op::Rem, "-1e-40", "1e-41", "0"},
  };
  for (const ArithCase& c : cases) {
    // The trace names the operands and the operation's integer code, so a failure inside the loop
    // points at its row.
    SCOPED_TRACE(std::string(c.A) + " op" + std::to_string(static_cast<int>(c.Op)) + " " + c.B);
    Decimal::Checked r = apply(c.Op, decimalOf(c.A), decimalOf(c.B));
    // For an expected overflow only the flag is checked; the returned value is not compared.
    if (c.Want == nullptr) {
      EXPECT_TRUE(r.Overflowed);
      continue;
    }
    // ASSERT ends the whole test at the first unexpected overflow, since the value checks below
    // would be meaningless.
    ASSERT_FALSE(r.Overflowed);
    // Expected texts with an exponent are compared by value.
    std::string want = c.Want;
    // String writes values without an exponent, as the DecimalText cases show, so a text such as
    // 5.42e-20 could never match. It is parsed and compared by value instead.
    if (want.find('e') != std::string::npos) {
      EXPECT_EQ(r.Value.cmp(decimalOf(want)), 0) << r.Value.String();
    } else {
      EXPECT_EQ(r.Value.String(), want);
    }
  }
}

TEST(DecimalArithmetic, OverflowAtTheTopOfTheRange) {
  // Thirty-four nines at the largest adjusted exponent, 999999; its last digit sits at exponent
  // 999966.
  Decimal top = decimalOf("9.999999999999999999999999999999999e999999");
  // Multiplying by 1 returns it unchanged, which shows that adjusted exponent 999999 is still in
  // range.
  Decimal::Checked same = top.mul(decimalOf("1"));
  EXPECT_FALSE(same.Overflowed);
  EXPECT_EQ(same.Value.adjusted(), 999999);
  // Rounding carries into a new digit and past the largest exponent.
  EXPECT_TRUE(top.add(decimalOf("5e999965")).Overflowed);
  EXPECT_FALSE(top.add(decimalOf("4e999965")).Overflowed);
  // The padded coefficient has 79 digits, so the wide path must round the same tie into the same
  // overflow.
  EXPECT_TRUE(padded(top).add(decimalOf("5e999965")).Overflowed);
}

TEST(DecimalArithmetic, TinyResultsBecomeZeroWithoutError) {
  // The exact product's exponent is -1999998, far below the smallest exponent. It becomes zero at
  // that smallest exponent, -(34 + 999998) = -1000032, with no overflow flag.
  Decimal::Checked r = decimalOf("1e-999999").mul(decimalOf("1e-999999"));
  EXPECT_FALSE(r.Overflowed);
  EXPECT_TRUE(r.Value.isZero());
  EXPECT_EQ(r.Value.exponent(), -(34 + 999998));

  // fix takes an out-of-range small exponent to zero rather than reporting it.
  Decimal::Checked f = Decimal(false, 1, -2000000).fix();
  EXPECT_FALSE(f.Overflowed);
  EXPECT_TRUE(f.Value.isZero());

  // At the smallest exponent, digits below it round half even.
  Decimal::Checked h = Decimal(false, 15, -(34 + 999998) - 1).fix();
  // 15 at exponent -1000033 is 1.5 units at the smallest exponent, a tie that rounds to the even
  // 2.
  EXPECT_EQ(h.Value.coefficient(), 2);
  EXPECT_EQ(h.Value.exponent(), -(34 + 999998));
}

TEST(DecimalArithmetic, ZeroResultsAreNotNegativeAndSmall) {
  Decimal big = decimalOf("123456789012345678901234567890");
  // Thirty digits do not fit a word, so the subtraction below goes through the wide form.
  ASSERT_FALSE(big.smallCoefficient());
  Decimal::Checked r = big.sub(big);
  EXPECT_TRUE(r.Value.isZero());
  EXPECT_FALSE(r.Value.negative());
  EXPECT_EQ(r.Value.String(), "0");
  // The word-sized path also gives a non-negative zero for an exact cancellation.
  EXPECT_FALSE(decimalOf("-1").add(decimalOf("1")).Value.negative());
}

TEST(DecimalArithmetic, FailingOperationsReturnTheirOperand) {
  Decimal a = decimalOf("1e40");
  // When rem fails, the Checked value holds the first operand unchanged.
  Decimal::Checked r = a.rem(decimalOf("3"));
  ASSERT_TRUE(r.Overflowed);
  EXPECT_EQ(r.Value.cmp(a), 0);
  // A 30-digit integer with 5 decimals would need 35 digits, one more than 34, so quantize fails
  // and returns the original.
  Decimal::Checked q = decimalOf("123456789012345678901234567890").quantize(5);
  ASSERT_TRUE(q.Overflowed);
  EXPECT_EQ(q.Value.String(), "123456789012345678901234567890");
}

// Word-sized and arbitrary-precision coefficients must give the same values.
TEST(DecimalArithmetic, WordAndBigPathsAgree) {
  // A fixed seed makes the 5000 random cases the same on every run, so a failure can be
  // reproduced.
  std::mt19937_64 rng(20240601);
  // Coefficients come from four size classes, from one digit up to a full 64-bit word, so both
  // small and word-filling operands occur.
  auto pick = [&]() {
    uint64_t c;
    switch (rng() % 4) {
      case 0: c = rng() % 10; break;
      case 1: c = rng() % 100000; break;
      case 2: c = rng(); break;
      default: c = rng() % 10000000000ULL; break;
    }
    // rng() % 61 gives 0 to 60, so exponents range from -30 to 30.
    int64_t e = static_cast<int64_t>(rng() % 61) - 30;
    return Decimal(rng() % 2 == 0, c, e);
  };
  for (int i = 0; i < 5000; ++i) {
    Decimal a = pick();
    Decimal b = pick();
    for (Op op : {Op::Add, Op::Sub, Op::Mul, Op::Div, Op::Rem}) {
      // Division and remainder by zero are skipped here; the zero-divisor test covers them.
      if ((op == Op::Div || op == Op::Rem) && b.isZero()) continue;
      Decimal::Checked fast = apply(op, a, b);
      // Seven combinations pad one operand, the other, or both, by 25 or 45 zeros, so every mix of
      // word, 128-bit and wider coefficients meets the same operation.
      for (auto [x, y] : {std::pair{padded(a), b}, std::pair{a, padded(b)}, std::pair{padded(a), padded(b)},
                          std::pair{padded(a, 25), b}, std::pair{a, padded(b, 25)},
                          std::pair{padded(a, 25), padded(b, 25)}, std::pair{padded(a, 25), padded(b)}}) {
        Decimal::Checked slow = apply(op, x, y);
        // Padded operands must overflow exactly when the plain ones do; after an overflow the
        // values are not compared.
        ASSERT_EQ(fast.Overflowed, slow.Overflowed)
            << a.String() << " op" << static_cast<int>(op) << " " << b.String();
        if (fast.Overflowed) continue;
        ASSERT_EQ(fast.Value.cmp(slow.Value), 0)
            << a.String() << " op" << static_cast<int>(op) << " " << b.String() << ": "
            << fast.Value.String() << " vs " << slow.Value.String();
        // A result from padded operands must not keep the padding: its coefficient stays within 35
        // digits.
        ASSERT_LE(slow.Value.digits(), 35);
      }
    }
    // Comparison, whole-number checks, text, quantize and round must also ignore how wide the
    // coefficient is.
    for (int k : {25, 45}) {
      ASSERT_EQ(a.cmp(b), padded(a, k).cmp(b));
      ASSERT_EQ(a.cmp(b), a.cmp(padded(b, k)));
      ASSERT_EQ(a.isWhole(), padded(a, k).isWhole());
      ASSERT_EQ(a.String(), padded(a, k).String());
      ASSERT_EQ(a.quantize(2).Value.cmp(padded(a, k).quantize(2).Value), 0);
      ASSERT_EQ(a.round(5).cmp(padded(a, k).round(5)), 0);
    }
  }
}

// The edges of the word-sized paths of add, sub and mul, checked to the
// representation: sign, coefficient and exponent.
TEST(DecimalArithmetic, WordSizedEdgesKeepTheExactRepresentation) {
  // Operands are built with the constructor so that the sign, coefficient and exponent are exactly
  // as given, with no parsing involved.
  struct Operand {
    bool Neg;
    uint64_t Coef;
    int64_t Exp;
  };
  // Coef is text because expected coefficients can exceed a word; it is compared as an mpz_class.
  struct Case {
    pelg::Op Op;
    Operand A, B;
    bool Neg;
    const char* Coef;
    int64_t Exp;
  };
  // Each row fixes the exact representation. For example, 150e-2 + 15e-1 gives 300e-2, keeping the
  // smaller exponent, and 1e40 + 1 has 41 digits, kept to 34 as 10^33 at exponent 7. Near the
  // lower limit, 15e-1000031 times 1e-2 is 15e-1000033, which rounds half even to 2e-1000032.
  const Case cases[] = {
      // A carry past the word moves the sum into the wider form.
      {Op::Add, {false, UINT64_MAX, 0}, {false, 1, 0}, false, "18446744073709551616", 0},
      {Op::Sub, {true, UINT64_MAX, -2}, {false, 1, -2}, true, "18446744073709551616", -2},
      {Op::Add, {false, UINT64_MAX, 0}, {true, 1, 0}, false, "18446744073709551614", 0},
      {Op::Mul, {false, UINT64_MAX, 0}, {false, 2, 0}, false, "36893488147419103230", 0},
      {Op::Mul, {false, 4294967296, -3}, {false, 4294967296, -4}, false, "18446744073709551616", -7},
      // Scale differences: the larger exponent's coefficient is brought down
      // while it fits a word, and the sum is exact.
      {Op::Add, {false, 1, 19}, {false, 1, 0}, false, "10000000000000000001", 0},
      {Op::Add, {false, 1, 0}, {false, 1, 19}, false, "10000000000000000001", 0},
      {Op::Add, {false, 2, 19}, {false, 1, 0}, false, "20000000000000000001", 0},
      {Op::Add, {false, 1, 20}, {true, 1, 0}, false, "99999999999999999999", 0},
      {Op::Sub, {false, 1, 0}, {false, 1, -2}, false, "99", -2},
      {Op::Add, {false, 150, -2}, {false, 15, -1}, false, "300", -2},
      // Far apart: the smaller one only decides the rounding.
      {Op::Add, {false, 1, 40}, {false, 1, 0}, false, "1000000000000000000000000000000000", 7},
      // Zeros: a zero operand leaves the other as it is, its exponent and sign
      // included; an exact zero sum is not negative; a zero product keeps the
      // sign of its operands.
      {Op::Add, {false, 0, -3}, {true, 25, -1}, true, "25", -1},
      {Op::Add, {true, 25, -1}, {false, 0, 7}, true, "25", -1},
      {Op::Add, {false, 0, -3}, {true, 0, 2}, true, "0", 2},
      {Op::Sub, {false, 0, -3}, {false, 0, 2}, true, "0", 2},
      {Op::Sub, {false, 0, -3}, {true, 4, 0}, false, "4", 0},
      {Op::Sub, {true, 5, -1}, {true, 5, -1}, false, "0", -1},
      {Op::Add, {true, 5, -1}, {false, 50, -2}, false, "0", -2},
      {Op::Mul, {true, 0, -2}, {false, 5, -3}, true, "0", -5},
      {Op::Mul, {true, 3, -2}, {true, 5, -3}, false, "15", -5},
      // Exponents near the limits leave the word-sized path for the rounding
      // and overflow checks.
      {Op::Mul, {false, 7, 998999}, {false, 1, 0}, false, "7", 998999},
      {Op::Mul, {false, 7, 999000}, {false, 3, 0}, false, "21", 999000},
      {Op::Add, {false, 1, -999000}, {false, 1, -999001}, false, "11", -999001},
      {Op::Mul, {false, 15, -1000031}, {false, 1, -2}, false, "2", -1000032},
  };
  for (const Case& c : cases) {
    Decimal a(c.A.Neg, c.A.Coef, c.A.Exp);
    Decimal b(c.B.Neg, c.B.Coef, c.B.Exp);
    // String omits the exponent for zeros and trailing zeros, so the exponent is printed beside it
    // to tell the operands apart.
    SCOPED_TRACE(a.String() + "e" + std::to_string(a.exponent()) + " op" + std::to_string(static_cast<int>(c.Op)) +
                 " " + b.String() + "e" + std::to_string(b.exponent()));
    Decimal::Checked r = apply(c.Op, a, b);
    ASSERT_FALSE(r.Overflowed);
    // Sign, coefficient and exponent are checked separately, because cmp treats 0 and -0, or
    // 300e-2 and 3, as equal.
    EXPECT_EQ(r.Value.negative(), c.Neg);
    EXPECT_EQ(r.Value.coefficient(), mpz_class(c.Coef));
    EXPECT_EQ(r.Value.exponent(), c.Exp);
    // The same operands with wider coefficients give the same value.
    Decimal::Checked wide = apply(c.Op, padded(a, 25), padded(b));
    ASSERT_FALSE(wide.Overflowed);
    EXPECT_EQ(wide.Value.cmp(r.Value), 0) << wide.Value.String();
  }
}

// Copies of a value with a coefficient beyond a word share it; each copy
// outlives the others.
TEST(DecimalArithmetic, CopiesOfAWideCoefficientOutliveEachOther) {
  // Thirty-one digits, beyond a word, so copies go through the wide coefficient.
  const std::string text = "123456789012345678901234567890.5";
  Decimal kept;
  {
    Decimal original = decimalOf(text);
    Decimal copy = original;
    Decimal moved = std::move(original);
    kept = copy;
    copy = moved;
    moved = copy;
    Decimal& same = kept;
    kept = same;  // assigning a value to itself keeps it
  }
  // The original, the copy and the moved-to value are all destroyed by now, yet kept still holds
  // the full text.
  EXPECT_EQ(kept.String(), text);
  Decimal::Checked sum = kept.add(kept);
  // 2 × 123456789012345678901234567890.5 = 246913578024691357802469135781.0, and String drops the
  // .0.
  EXPECT_EQ(checkedText(sum), "246913578024691357802469135781");
  Decimal small = decimalOf("2.5");
  // Assigning a wide value over a word-sized one.
  small = kept;
  EXPECT_EQ(small.String(), text);
  kept = decimalOf("1.5");
  // Reassigning kept leaves small unchanged, so the two hold separate values after assignment.
  EXPECT_EQ(small.String(), text);
  EXPECT_EQ(kept.String(), "1.5");
}

TEST(DecimalArithmetic, AddIsCorrectlyRounded) {
  // Compared with the exact sum rounded by hand for ties and near-ties.
  struct Case { const char* A; const char* B; const char* Want; };
  // A 34-digit integer plus 0.5 is an exact tie: ...234 stays even and ...235 becomes ...236. Any
  // amount past one half rounds away from the tie in its own direction, giving ...235 or ...233.
  const Case cases[] = {
      {"1234567890123456789012345678901234", "0.5", "1234567890123456789012345678901234"},
      {"1234567890123456789012345678901235", "0.5", "1234567890123456789012345678901236"},
      {"1234567890123456789012345678901234", "0.5000000000000000000000000000000000001",
       "1234567890123456789012345678901235"},
      {"1234567890123456789012345678901234", "-0.5000000000000000000000000000000000001",
       "1234567890123456789012345678901233"},
      {"1234567890123456789012345678901235", "-0.5", "1234567890123456789012345678901234"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkedText(decimalOf(c.A).add(decimalOf(c.B))), c.Want) << c.A << " + " << c.B;
    // Both operand orders must give the same rounding.
    EXPECT_EQ(checkedText(decimalOf(c.B).add(decimalOf(c.A))), c.Want) << c.B << " + " << c.A;
  }
}

TEST(DecimalQuantize, Cases) {
  // quantize(n) rounds to n decimal places, half even: 2.345 gives 2.34 and 2.355 gives 2.36.
  // 2.675 gives 2.68 because the decimal value is exact.
  EXPECT_EQ(checkedText(decimalOf("2.345").quantize(2)), "2.34");
  EXPECT_EQ(checkedText(decimalOf("2.355").quantize(2)), "2.36");
  EXPECT_EQ(checkedText(decimalOf("2.5").quantize(0)), "2");
  EXPECT_EQ(checkedText(decimalOf("3.5").quantize(0)), "4");
  EXPECT_EQ(checkedText(decimalOf("-2.5").quantize(0)), "-2");
  EXPECT_EQ(checkedText(decimalOf("2.675").quantize(2)), "2.68");
  // A result rounded to zero keeps the requested exponent, -2.
  Decimal::Checked small = decimalOf("0.004").quantize(2);
  EXPECT_EQ(checkedText(small), "0");
  EXPECT_EQ(small.Value.exponent(), -2);
  // A negative zero comes back as a non-negative zero at exponent -3.
  Decimal::Checked zero = decimalOf("-0.000").quantize(3);
  EXPECT_FALSE(zero.Value.negative());
  EXPECT_EQ(zero.Value.exponent(), -3);
  EXPECT_EQ(checkedText(decimalOf("1e-40").quantize(2)), "0");
  // 30 integer digits plus 5 decimals is 35 digits and overflows; the 29-digit case below needs
  // exactly 34 and succeeds.
  EXPECT_TRUE(decimalOf("123456789012345678901234567890").quantize(5).Overflowed);
  EXPECT_EQ(checkedText(decimalOf("12345678901234567890123456789").quantize(5)), "12345678901234567890123456789");
  // 34 digits exactly fit; rounding up to a 35th does not.
  EXPECT_EQ(checkedText(decimalOf("123456789012345678901234567890.1234").quantize(4)), "123456789012345678901234567890.1234");
  EXPECT_TRUE(decimalOf("99999999999999999999999999999999.995").quantize(2).Overflowed);
}

TEST(DecimalCompare, Cases) {
  // cmp returns -1, 0 or 1 by value, whatever the exponent or the sign of a zero.
  struct Case { const char* A; const char* B; int Want; };
  const Case cases[] = {
      {"1.0", "1", 0},     {"-2", "1", -1},    {"0", "-0", 0},       {"0.00", "0e5", 0},
      {"1", "0", 1},       {"-1", "0", -1},    {"0.1", "0.09", 1},   {"-0.1", "-0.09", -1},
      {"1e3", "999", 1},   {"100", "1e2", 0},  {"-1e3", "-999", -1},
      {"123456789012345678901234567890", "123456789012345678901234567891", -1},
      {"1.23456789012345678901234567890e5", "123456.789012345678901234567890", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decimalOf(c.A).cmp(decimalOf(c.B)), c.Want) << c.A << " cmp " << c.B;
    // Swapping the operands must negate the result.
    EXPECT_EQ(decimalOf(c.B).cmp(decimalOf(c.A)), -c.Want) << c.B << " cmp " << c.A;
  }
}

TEST(DecimalText, String) {
  struct Case { bool Neg; uint64_t Coef; int64_t Exp; const char* Want; };
  // String writes plain notation with no exponent and drops trailing fractional zeros, so 1200e-2
  // gives "12". A negative zero prints as "0".
  const Case cases[] = {
      {false, 1200, -2, "12"},      {false, 5, 3, "5000"},      {false, 123, -5, "0.00123"},
      {false, 12345, -2, "123.45"}, {true, 25, -1, "-2.5"},     {false, 1, -7, "0.0000001"},
      {true, 0, -3, "0"},           {false, 0, 5, "0"},         {false, 10, -1, "1"},
      {false, 150, -2, "1.5"},      {false, 7, 0, "7"},         {true, 1, -1, "-0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decimal(c.Neg, c.Coef, c.Exp).String(), c.Want);
  }
  EXPECT_EQ(Decimal(false, 1, 21).String(), "1" + std::string(21, '0'));
  EXPECT_EQ(Decimal(false, mpz_class("123456789012345678901234567890"), -40).String(),
            "0." + std::string(10, '0') + "12345678901234567890123456789");
  EXPECT_EQ(Decimal(true, mpz_class("123456789012345678901234567890"), -5).String(),
            "-1234567890123456789012345.6789");
  // The magnitude of INT64_MIN does not fit an int64, yet fromInt still gives its exact text.
  EXPECT_EQ(Decimal::fromInt(INT64_MIN).String(), "-9223372036854775808");
  EXPECT_EQ(Decimal::fromInt(-5).String(), "-5");
  EXPECT_EQ(Decimal::fromInt(INT64_MAX).String(), "9223372036854775807");
}

TEST(DecimalText, Parse) {
  struct Case { const char* Text; const char* Want; };
  // Accepted forms: an optional leading minus, digits with an optional point on either side, and
  // an optional e or E with an optional sign. Leading zeros are allowed in both the digits and the
  // exponent.
  const Case good[] = {
      {"1e+5", "100000"}, {".5", "0.5"},        {"5.", "5"},           {"-0", "0"},
      {"1.50", "1.5"},    {"1E2", "100"},       {"-1.25e-1", "-0.125"}, {"1e-7", "0.0000001"},
      {"007", "7"},       {"0.000", "0"},       {"1e0000000000000000005", "100000"},
      {"12345678901234567890123456789", "12345678901234567890123456789"},
      {"0000000000000000000000000000001", "1"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "18446744073709551616"},
      {"99999999999999999999999999999999999999", "99999999999999999999999999999999999999"},
      {"999999999999999999999999999999999999999", "999999999999999999999999999999999999999"},
      {"-1234567890123456789.0123456789012345678901", "-1234567890123456789.0123456789012345678901"},
  };
  for (const Case& c : good) {
    std::optional<Decimal> d = Decimal::parse(c.Text);
    ASSERT_TRUE(d.has_value()) << c.Text;
    EXPECT_EQ(d->String(), c.Want) << c.Text;
  }
  // Rejected: a leading plus, surrounding spaces, empty parts, hex, commas, repeated signs, points
  // or exponents, non-ASCII text, and the exponents ±1999999.
  const char* bad[] = {"1e", "-", ".", "1e1999999", "1e-1999999", "", "+5", "--5", "1.2.3",
                       " 1", "1 ", "1e5.0", "1e+", "1e-", "e5", "-.e1", "0x10", "1,5", "1e5e3", "١"};
  for (const char* text : bad) {
    EXPECT_FALSE(Decimal::parse(text).has_value()) << text;
  }
  std::optional<Decimal> edge = Decimal::parse("1.5e1999998");
  ASSERT_TRUE(edge.has_value());
  // 1.5e1999998 is held as 15 at exponent 1999997, so the limit applies to the text's exponent and
  // not to the adjusted one.
  EXPECT_EQ(edge->exponent(), 1999997);
  EXPECT_TRUE(Decimal::parse("1e-1999998").has_value());
  // Parsing keeps the minus of -0, though String prints it as "0".
  EXPECT_TRUE(Decimal::parse("-0")->negative());

  // Leading zeros do not push a word-sized value into the big form.
  EXPECT_TRUE(decimalOf("0000000000000000000000000000001").smallCoefficient());
  EXPECT_TRUE(decimalOf("18446744073709551615").smallCoefficient());
  EXPECT_FALSE(decimalOf("18446744073709551616").smallCoefficient());
  // The coefficient 18446744073709551616 is one past a word, with its exponent set by the 19
  // decimals.
  EXPECT_EQ(decimalOf("1.8446744073709551616").exponent(), -19);
}

TEST(DecimalParts, DigitsAndAdjusted) {
  // digits counts the decimal digits of the coefficient, with zero counting as 1. adjusted is
  // exponent + digits - 1: 12345e-2 gives -2 + 5 - 1 = 2, and 123e-5 gives -3.
  EXPECT_EQ(Decimal().digits(), 1);
  EXPECT_EQ(Decimal(false, 9, 0).digits(), 1);
  EXPECT_EQ(Decimal(false, 10, 0).digits(), 2);
  EXPECT_EQ(Decimal(false, 9999999999999999999ULL, 0).digits(), 19);
  EXPECT_EQ(Decimal(false, 10000000000000000000ULL, 0).digits(), 20);
  EXPECT_EQ(Decimal(false, UINT64_MAX, 0).digits(), 20);
  EXPECT_EQ(Decimal(false, Decimal::pow10(40), 0).digits(), 41);
  EXPECT_EQ(Decimal(false, Decimal::pow10(40) - 1, 0).digits(), 40);
  EXPECT_EQ(Decimal(false, Decimal::pow10(200) - 1, 0).digits(), 200);
  EXPECT_EQ(Decimal(false, Decimal::pow10(200), 0).digits(), 201);
  EXPECT_EQ(decimalOf("123.45").adjusted(), 2);
  EXPECT_EQ(decimalOf("0.00123").adjusted(), -3);
  // A coefficient given as a negative integer is taken as its magnitude.
  EXPECT_EQ(Decimal(true, mpz_class(-25), -1).String(), "-2.5");
}

TEST(DecimalParts, PowersOfTen) {
  EXPECT_EQ(Decimal::pow10(0), 1);
  EXPECT_EQ(Decimal::pow10(3), 1000);
  // pow10 is checked against repeated multiplication up to 10^299.
  mpz_class p = 1;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(Decimal::pow10(i), p) << i;
    p *= 10;
  }
}

TEST(DecimalParts, IsWhole) {
  struct Case { uint64_t Coef; int64_t Exp; bool Want; };
  // isWhole depends on the value, not the representation: 70e-1 is whole, 71e-1 is not, and a zero
  // is always whole.
  const Case cases[] = {{100, -2, true}, {150, -2, false}, {5, -3, false}, {0, -5, true},
                        {7, 4, true},    {70, -1, true},   {71, -1, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(Decimal(false, c.Coef, c.Exp).isWhole(), c.Want) << c.Coef << "e" << c.Exp;
  }
  EXPECT_TRUE(Decimal(false, Decimal::pow10(150), -149).isWhole());
  EXPECT_FALSE(Decimal(false, Decimal::pow10(150) + 1, -149).isWhole());
}

TEST(DecimalParts, ToInt) {
  struct Case { const char* Text; int64_t Want; };
  // toInt rounds to the nearest integer, so 12345.678... gives 12346. Values above INT64_MAX give
  // INT64_MAX, and -0 gives 0.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"123", 123},
      {"1.5e3", 1500},
      {"1e19", INT64_MAX},
      {"1e400", INT64_MAX},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"9999999999999999999", INT64_MAX},
      {"9223372036854775806", 9223372036854775806},
      {"12.0", 12},
      {"123456789012345678901234567890e-25", 12346},
  };
  for (const Case& c : cases) EXPECT_EQ(decimalOf(c.Text).toInt(), c.Want) << c.Text;
}

TEST(DecimalParts, RescaleAndRound) {
  struct Case { const char* Text; int64_t E; const char* Want; };
  // rescale(E) rounds half even to exponent E: 2.5 gives 2, 3.5 gives 4, and 0.5 gives 0. At
  // exponent 20, 18446744073709551615 is 0.18 units and becomes 0, while 98446744073709551615 is
  // 0.98 units and rounds to 1e20.
  const Case cases[] = {
      {"2.5", 0, "2"},  {"3.5", 0, "4"},  {"2.51", 0, "3"},  {"-2.5", 0, "-2"}, {"0.5", 0, "0"},
      {"0.05", 0, "0"}, {"1.25", -1, "1.2"}, {"1.35", -1, "1.4"}, {"1", -3, "1"}, {"99.5", 0, "100"},
      {"123456789012345678901234567890.5", 0, "123456789012345678901234567890"},
      {"123456789012345678901234567891.5", 0, "123456789012345678901234567892"},
      {"18446744073709551615", 20, "0"}, {"98446744073709551615", 20, "100000000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(decimalOf(c.Text).rescale(c.E).String(), c.Want) << c.Text;
  // A lower exponent pads the coefficient exactly: 1.5 becomes 1500e-3.
  Decimal r = decimalOf("1.5").rescale(-3);
  EXPECT_EQ(r.exponent(), -3);
  EXPECT_EQ(r.coefficient(), 1500);
  Decimal z = decimalOf("-0.001").rescale(0);
  EXPECT_TRUE(z.isZero());
  EXPECT_TRUE(z.negative());  // rescale keeps the sign

  // round(n) keeps n significant digits: 12345 gives 12300, and 12355 is above half at the third
  // digit, giving 12400.
  EXPECT_EQ(decimalOf("12345").round(3).String(), "12300");
  EXPECT_EQ(decimalOf("12355").round(3).String(), "12400");
  EXPECT_EQ(decimalOf("5").round(3).exponent(), 0);  // rounding never adds digits
  EXPECT_EQ(decimalOf("123456789012345678.5").round(15).String(), "123456789012346000");
  EXPECT_EQ(decimalOf("0.1234567890123456789").round(15).String(), "0.123456789012346");
  // With 15 digits the smallest exponent is -(15 + 999998). 123 two places below it is 1.23 units
  // and rounds to 1.
  Decimal tiny = Decimal(false, 123, -(15 + 999998) - 2).round(15);
  EXPECT_EQ(tiny.exponent(), -(15 + 999998));
  EXPECT_EQ(tiny.coefficient(), 1);
}

TEST(DecimalParts, ExtremeExponentsStayDefined) {
  // Exponents at the int64 limits must give defined results without the exponent arithmetic
  // wrapping around.
  Decimal hi(false, 1, INT64_MAX);
  Decimal lo(false, 1, INT64_MIN);
  EXPECT_TRUE(hi.mul(hi).Overflowed);
  EXPECT_TRUE(lo.mul(lo).Value.isZero());
  EXPECT_TRUE(hi.add(lo).Overflowed);
  EXPECT_EQ(hi.cmp(lo), 1);
  EXPECT_TRUE(lo.div(hi).Value.isZero());
  EXPECT_TRUE(hi.div(lo).Overflowed);
  EXPECT_EQ(hi.toInt(), INT64_MAX);
  EXPECT_FALSE(lo.isWhole());
  // A value of 5 is far less than half a unit at exponent INT64_MAX, so it rescales to zero.
  EXPECT_TRUE(decimalOf("5").rescale(INT64_MAX).isZero());
}

TEST(DecimalParts, ZeroDivisorIsReportedNotTrapped) {
  // Division and remainder by zero set Overflowed instead of throwing or trapping.
  EXPECT_TRUE(decimalOf("1").div(Decimal()).Overflowed);
  EXPECT_TRUE(decimalOf("1").rem(Decimal()).Overflowed);
}

}  // namespace
}  // namespace pelg
