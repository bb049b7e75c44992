#pragma once
// Civil dates, as the expression language and the review records write them:
// the accepted RFC 3339 forms (a full-date, or a date-time with seconds and a
// Z or numeric offset) and calendar arithmetic in the proleptic Gregorian
// calendar, UTC, years 1 to 9999 for the language. No clock and no time-zone
// data: only the written offset counts.

#include <cstdint>
#include <string_view>

namespace pelg {

/// A calendar date in UTC.
struct CivilDate {
  int Year = 1970;
  int Month = 1;
  int Day = 1;
};

/// What reading a date text found wrong, if anything.
enum class DateProblem : unsigned char { None, Format, Range };

inline constexpr int64_t kSecondsPerDay = 86400;

/// A date-time as written: the date and time of day at its offset, the
/// fraction of the second cut to nanoseconds.
struct DateTime {
  CivilDate Date;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int32_t Nanos = 0;   // 0 to 999999999
  int32_t Offset = 0;  // seconds east of UTC
};

/// The letters "T" and "Z" of a date-time: upper case alone (the expression
/// language), or either case, as RFC 3339 allows (the review records).
enum class DateLetters : unsigned char { UpperCase, EitherCase };

/// The outcome of parseDateTime: the date-time as written when problem is None.
struct ParsedDateTime {
  DateTime Time;
  DateProblem Problem = DateProblem::None;
};

/// Reads an RFC 3339 date-time ("2024-02-29T23:30:00.5-02:00"): seconds, an
/// optional fraction of any number of digits, "Z" or a numeric offset.
/// Format: a text outside the grammar; Range: a month, day, hour, minute,
/// second or offset out of range. The year is any four digits.
ParsedDateTime parseDateTime(std::string_view text, DateLetters letters);
/// Whole seconds since 1970-01-01T00:00:00Z of the date-time, its fraction left out.
int64_t unixSeconds(const DateTime& time);
/// The date-time of whole seconds since 1970-01-01T00:00:00Z shown at the
/// offset (seconds east of UTC), with no fraction.
DateTime dateTimeAt(int64_t seconds, int32_t offset);

/// The outcome of parseDate: the UTC calendar date when problem is None.
struct ParsedDate {
  CivilDate Date;
  DateProblem Problem = DateProblem::None;
};

/// Reads a full-date ("2024-02-29") or a date-time ("2024-02-29T23:30:00.5-02:00")
/// and gives its calendar date in UTC. Format: a text outside the grammar;
/// Range: a field out of range, or a UTC date outside the years 1 to 9999.
ParsedDate parseDate(std::string_view text);

bool isLeapYear(int64_t year);
/// The days of a month (1 to 12) of a year.
int daysInMonth(int64_t year, int month);
/// Days since 1970-01-01.
int64_t dayNumber(const CivilDate& date);
/// The date of a day number.
CivilDate civilFromDays(int64_t days);
/// Completed years from one date to another, negative when to is earlier.
int64_t wholeYears(const CivilDate& from, const CivilDate& to);

}  // namespace pelg
