// The date grammar and the calendar arithmetic behind the date operators.

#include "platform/dates.h"

#include <gtest/gtest.h>

#include <string_view>
#include <tuple>

namespace pelg {
namespace {

// One input for parseDate, the problem it must report and, only when that problem is None, the
// calendar date in UTC; the UTC field is left zero for the failing cases and is never read for
// them.
struct DateCase {
  std::string_view Text;
  DateProblem Problem;
  CivilDate UTC = {};
};

// The accepted texts give the date after the offset is taken away. For example,
// "2024-12-31T23:00:00-01:00" is midnight UTC, which is 2025-01-01. The range cases at the edges
// work the same way: "0001-01-01T00:00:00+01:00" falls into year 0 and "9999-12-31T23:59:59-01:00"
// into year 10000, so both are Range, while "+01:00" on the last day stays in 9999.
TEST(ParseDate, FollowsTheGrammarByteByByte) {
  const DateCase cases[] = {
      {"2024-02-29", DateProblem::None, {2024, 2, 29}},
      {"0001-01-01", DateProblem::None, {1, 1, 1}},
      {"9999-12-31", DateProblem::None, {9999, 12, 31}},
      {"2026-10-03T09:00:00Z", DateProblem::None, {2026, 10, 3}},
      {"2026-10-03T09:00:00.5-04:00", DateProblem::None, {2026, 10, 3}},
      {"2026-10-03T09:00:00.123456789012Z", DateProblem::None, {2026, 10, 3}},
      {"2026-10-03T23:30:00-02:00", DateProblem::None, {2026, 10, 4}},
      {"2026-10-03T00:30:00+01:00", DateProblem::None, {2026, 10, 2}},
      {"2024-12-31T23:00:00-01:00", DateProblem::None, {2025, 1, 1}},
      {"2024-03-01T00:00:00+00:01", DateProblem::None, {2024, 2, 29}},
      {"9999-12-31T23:59:59+01:00", DateProblem::None, {9999, 12, 31}},
      // Format.
      {"", DateProblem::Format},
      {"2024-2-29", DateProblem::Format},
      {"2024/02/29", DateProblem::Format},
      {"2024-02-2x", DateProblem::Format},
      {"+024-02-29", DateProblem::Format},
      {"2026-10-03 ", DateProblem::Format},
      {"2026-10-03T09:00Z", DateProblem::Format},
      {"2026-10-03t09:00:00z", DateProblem::Format},
      {"2026-10-03T09:00:00z", DateProblem::Format},
      {"2026-10-03 09:00:00Z", DateProblem::Format},
      {"2026-10-03T09:00:00", DateProblem::Format},
      {"2026-10-03T09:00:00.Z", DateProblem::Format},
      {"2026-10-03T09:00:00ZZ", DateProblem::Format},
      {"2026-10-03T09:00:00Z ", DateProblem::Format},
      {"2026-10-03T09:00:00+0100", DateProblem::Format},
      {"2026-10-03T09:00:00+01:0", DateProblem::Format},
      {"2026-10-03T09:00:00+01:000", DateProblem::Format},
      {"2026-10-03T9:00:00Z", DateProblem::Format},
      // Range.
      {"0000-01-01", DateProblem::Range},
      {"2023-02-29", DateProblem::Range},
      {"1900-02-29", DateProblem::Range},
      {"2000-02-29", DateProblem::None, {2000, 2, 29}},
      {"2024-04-31", DateProblem::Range},
      {"2024-00-10", DateProblem::Range},
      {"2024-13-10", DateProblem::Range},
      {"2024-01-00", DateProblem::Range},
      {"2026-10-03T24:00:00Z", DateProblem::Range},
      {"2026-10-03T23:60:00Z", DateProblem::Range},
      {"2026-10-03T23:59:60Z", DateProblem::Range},
      {"2026-10-03T09:00:00+24:00", DateProblem::Range},
      {"2026-10-03T09:00:00+23:60", DateProblem::Range},
      {"0001-01-01T00:00:00+01:00", DateProblem::Range},
      {"9999-12-31T23:59:59-01:00", DateProblem::Range},
  };
  for (const DateCase& c : cases) {
    ParsedDate parsed = parseDate(c.Text);
    EXPECT_EQ(parsed.Problem, c.Problem) << c.Text;
    // The date is checked only when both the expected and the actual problem are None, so a
    // wrongly reported problem fails once instead of also failing three date comparisons.
    if (c.Problem == DateProblem::None && parsed.Problem == DateProblem::None) {
      EXPECT_EQ(parsed.Date.Year, c.UTC.Year) << c.Text;
      EXPECT_EQ(parsed.Date.Month, c.UTC.Month) << c.Text;
      EXPECT_EQ(parsed.Date.Day, c.UTC.Day) << c.Text;
    }
  }
}

// The date-time grammar both readers share: the letters in the case each
// allows, the fraction cut to the nanosecond, the offset as written.
TEST(ParseDateTime, ReadsTheInstantAndItsOffset) {
  // Unix is the instant in seconds from the epoch in UTC, Nanos the fraction cut (not rounded) to
  // the nanosecond, and Offset the written offset in seconds east of UTC. For example, "+01:30"
  // gives 5400 and "-00:01" gives -60, so "1969-12-31T23:59:59.0000000019-00:01" is 00:00:59 UTC,
  // which is 59 seconds with 1 nanosecond.
  struct Case {
    std::string_view Text;
    DateLetters Letters;
    DateProblem Problem;
    int64_t Unix = 0;
    int32_t Nanos = 0;
    int32_t Offset = 0;
  };
  // The year-0 case is read by parseDateTime, although parseDate reports "0000-01-01" as Range;
  // the letter cases show that lower-case "t" and "z" pass only with EitherCase.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", DateLetters::UpperCase, DateProblem::None, 0},
      {"2026-01-31T09:05:00.25+01:30", DateLetters::UpperCase, DateProblem::None, 1769844900, 250000000, 5400},
      {"1969-12-31T23:59:59.0000000019-00:01", DateLetters::UpperCase, DateProblem::None, 59, 1, -60},
      {"0000-03-01T00:00:00Z", DateLetters::UpperCase, DateProblem::None, -62162035200},
      {"2026-01-31t09:05:00z", DateLetters::EitherCase, DateProblem::None, 1769850300},
      {"2026-01-31t09:05:00Z", DateLetters::UpperCase, DateProblem::Format},
      {"2026-01-31T09:05:00z", DateLetters::UpperCase, DateProblem::Format},
      {"2026-01-31x09:05:00Z", DateLetters::EitherCase, DateProblem::Format},
      {"2026-01-31", DateLetters::EitherCase, DateProblem::Format},
      {"2026-01-31T09:05:00.Z", DateLetters::EitherCase, DateProblem::Format},
      {"2026-02-29T09:05:00Z", DateLetters::EitherCase, DateProblem::Range},
      {"2026-01-31T09:05:00+24:00", DateLetters::EitherCase, DateProblem::Range},
  };
  for (const Case& c : cases) {
    ParsedDateTime read = parseDateTime(c.Text, c.Letters);
    EXPECT_EQ(read.Problem, c.Problem) << c.Text;
    if (c.Problem != DateProblem::None || read.Problem != DateProblem::None) continue;
    EXPECT_EQ(unixSeconds(read.Time), c.Unix) << c.Text;
    EXPECT_EQ(read.Time.Nanos, c.Nanos) << c.Text;
    EXPECT_EQ(read.Time.Offset, c.Offset) << c.Text;
    // Rebuilding the local fields from the Unix seconds and the offset must give back exactly the
    // fields that were read, which ties dateTimeAt to parseDateTime.
    DateTime shown = dateTimeAt(c.Unix, c.Offset);
    EXPECT_EQ(std::tie(shown.Date.Year, shown.Date.Month, shown.Date.Day, shown.Hour, shown.Minute, shown.Second),
              std::tie(read.Time.Date.Year, read.Time.Date.Month, read.Time.Date.Day, read.Time.Hour, read.Time.Minute,
                       read.Time.Second))
        << c.Text;
  }
}

// dayNumber counts days from 1970-01-01, with negative numbers before it. For example, 2000-03-01
// is 30 years of 365 days plus 7 leap days (10957), then 31 days of January and 29 of February,
// which gives 11017.
TEST(Calendar, CountsDaysFromTheEpoch) {
  EXPECT_EQ(dayNumber({1970, 1, 1}), 0);
  EXPECT_EQ(dayNumber({1969, 12, 31}), -1);
  EXPECT_EQ(dayNumber({2000, 3, 1}), 11017);
  EXPECT_EQ(dayNumber({1, 1, 1}), -719162);
  EXPECT_EQ(dayNumber({9999, 12, 31}), 2932896);
  // Every day of the supported years converts back to itself.
  for (int64_t day = dayNumber({1, 1, 1}); day <= dayNumber({9999, 12, 31}); day += 1) {
    // This runs for each of about 3.65 million days, so ASSERT stops at the first mismatch rather
    // than printing one for every day after it.
    CivilDate d = civilFromDays(day);
    ASSERT_EQ(dayNumber(d), day);
    ASSERT_GE(d.Day, 1);
    ASSERT_LE(d.Day, daysInMonth(d.Year, d.Month));
  }
}

// wholeYears counts the completed years from the first date to the second, negative when the
// second date is earlier. From 29 February, the year completes on 1 March of a non-leap year, not
// on 28 February.
TEST(Calendar, CountsCompletedYears) {
  EXPECT_EQ(wholeYears({2000, 2, 29}, {2001, 2, 28}), 0);
  EXPECT_EQ(wholeYears({2000, 2, 29}, {2001, 3, 1}), 1);
  EXPECT_EQ(wholeYears({2001, 3, 1}, {2000, 2, 29}), -1);
  EXPECT_EQ(wholeYears({2000, 2, 29}, {2004, 2, 29}), 4);
  EXPECT_EQ(wholeYears({2010, 6, 15}, {2010, 6, 15}), 0);
  EXPECT_EQ(wholeYears({2010, 6, 15}, {2011, 6, 14}), 0);
  // One day short of a year backwards gives 0 rather than -1, so the count is cut toward zero.
  EXPECT_EQ(wholeYears({2011, 6, 14}, {2010, 6, 15}), 0);
  EXPECT_EQ(wholeYears({1, 1, 1}, {9999, 12, 31}), 9998);
}

// 1900 is divisible by 100 but not by 400, so it is not a leap year; 2000 is divisible by 400, so
// it is.
TEST(Calendar, KnowsLeapYears) {
  EXPECT_TRUE(isLeapYear(2024));
  EXPECT_FALSE(isLeapYear(2023));
  EXPECT_FALSE(isLeapYear(1900));
  EXPECT_TRUE(isLeapYear(2000));
  EXPECT_EQ(daysInMonth(2024, 2), 29);
  EXPECT_EQ(daysInMonth(2023, 2), 28);
  EXPECT_EQ(daysInMonth(2023, 4), 30);
  EXPECT_EQ(daysInMonth(2023, 12), 31);
}

}  // namespace
}  // namespace pelg
