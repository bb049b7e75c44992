#pragma once
// Civil dates, as the expression language and the review records write them:
// the accepted RFC 3339 forms (a full-date, or a date-time with seconds and a
// Z or numeric offset) and calendar arithmetic in the proleptic Gregorian
// calendar, UTC, years 1 to 9999. No clock and no time-zone data: only the
// written offset counts.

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
