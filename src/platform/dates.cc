/*
 * Parses date-times of the form "yyyy-mm-ddThh:mm:ss[.fraction](Z|±hh:mm)" and plain "yyyy-mm-dd"
 * dates byte by byte, and converts between civil dates and day numbers, where day 0 is 1970-01-01.
 * parseDateTime checks the grammar first and the field ranges second, so a malformed text reports
 * Format and a well-formed but impossible one reports Range. parseDate builds on it, and
 * unixSeconds and dateTimeAt pair dayNumber and civilFromDays with an offset in seconds.
 */
#include "platform/dates.h"
#include "platform/text.h"

namespace pelg {
namespace {

// Does no bounds checking: the caller must ensure that s holds at least from + count bytes.
bool digitsAt(std::string_view s, size_t from, size_t count) {
  for (size_t i = from; i < from + count; ++i) {
    if (!isASCIIDigit(s[i])) return false;
  }
  return true;
}

// Assumes digitsAt has already accepted the same span; for example, "07" gives 7.
int numberAt(std::string_view s, size_t from, size_t count) {
  int n = 0;
  for (size_t i = from; i < from + count; ++i) n = n * 10 + (s[i] - '0');
  return n;
}

// Floor division, for day numbers before 1970.
int64_t floorDiv(int64_t a, int64_t b) {
  // Rounds towards negative infinity. For example, floorDiv(-1, 400) gives q = 0 with a nonzero
  // remainder and differing signs, so the result is -1.
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// "yyyy-mm-dd" at the start of the text, which holds at least ten bytes.
bool fullDateAt(std::string_view s) {
  return s.size() >= 10 && s[4] == '-' && s[7] == '-' && digitsAt(s, 0, 4) && digitsAt(s, 5, 2) && digitsAt(s, 8, 2);
}

CivilDate dateAt(std::string_view s) { return CivilDate{numberAt(s, 0, 4), numberAt(s, 5, 2), numberAt(s, 8, 2)}; }

// The month and the day of the month; the year is any.
bool dateInRange(const CivilDate& d) {
  return d.Month >= 1 && d.Month <= 12 && d.Day >= 1 && d.Day <= daysInMonth(d.Year, d.Month);
}

bool before(const CivilDate& a, const CivilDate& b) {
  if (a.Year != b.Year) return a.Year < b.Year;
  if (a.Month != b.Month) return a.Month < b.Month;
  return a.Day < b.Day;
}

}  // namespace

bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeapYear(year)) return 29;
  // The month must be 1 to 12, since kDays is indexed without a check; dateInRange tests Month
  // before its && reaches this call.
  return kDays[month - 1];
}

// The civil-date conversions count in eras of 400 years, which repeat exactly
// in the Gregorian calendar; March is the first month of the shifted year so
// that the leap day falls at its end.
int64_t dayNumber(const CivilDate& date) {
  // January and February count as months 10 and 11 of the previous shifted year.
  int64_t y = date.Year - (date.Month <= 2 ? 1 : 0);
  int64_t era = floorDiv(y, 400);
  int64_t yearOfEra = y - era * 400;
  int64_t shiftedMonth = date.Month > 2 ? date.Month - 3 : date.Month + 9;
  // (153 * m + 2) / 5 is the number of days before shifted month m; for January (m = 10) that is
  // 306.
  int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + date.Day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilDate civilFromDays(int64_t days) {
  int64_t z = days + 719468;
  int64_t era = floorDiv(z, 146097);
  int64_t dayOfEra = z - era * 146097;
  // The three divisions remove the leap days that accumulate every 1460, 36524 and 146096 days of
  // the era.
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  CivilDate date;
  date.Day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  date.Month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  date.Year = static_cast<int>(yearOfEra + era * 400 + (date.Month <= 2 ? 1 : 0));
  return date;
}

int64_t wholeYears(const CivilDate& from, const CivilDate& to) {
  if (before(to, from)) return -wholeYears(to, from);
  int64_t years = to.Year - from.Year;
  // The anniversary is not reached until month and day catch up; for example, 2000-02-29 to
  // 2001-02-28 gives 1 - 1 = 0.
  if (to.Month < from.Month || (to.Month == from.Month && to.Day < from.Day)) --years;
  return years;
}

ParsedDateTime parseDateTime(std::string_view s, DateLetters letters) {
  ParsedDateTime out;
  auto problem = [&out](DateProblem p) {
    out.Problem = p;
    return out;
  };
  auto letter = [letters](char c, char upper) {
    return c == upper || (letters == DateLetters::EitherCase && c == upper - 'A' + 'a');
  };

  // The grammar, byte by byte.
  if (s.size() < 20 || !fullDateAt(s) || !letter(s[10], 'T') || s[13] != ':' || s[16] != ':' ||
      !digitsAt(s, 11, 2) || !digitsAt(s, 14, 2) || !digitsAt(s, 17, 2)) {
    return problem(DateProblem::Format);
  }
  DateTime& t = out.Time;
  t.Date = dateAt(s);
  t.Hour = numberAt(s, 11, 2);
  t.Minute = numberAt(s, 14, 2);
  t.Second = numberAt(s, 17, 2);
  size_t pos = 19;
  if (s[pos] == '.') {
    size_t first = ++pos;
    // Any number of digits is valid; those beyond the nanosecond are cut off.
    for (; pos < s.size() && isASCIIDigit(s[pos]); ++pos) {
      // For example, ".5" collects 5, and the loop below scales it by ten eight times to 500000000
      // nanoseconds.
      if (pos - first < 9) t.Nanos = t.Nanos * 10 + (s[pos] - '0');
    }
    if (pos == first) return problem(DateProblem::Format);
    for (size_t count = pos - first; count < 9; ++count) t.Nanos *= 10;
  }
  std::string_view zone = s.substr(pos);
  int offsetHours = 0;
  int offsetMinutes = 0;
  if (zone.size() == 1 && letter(zone[0], 'Z')) {
    // UTC as written.
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digitsAt(zone, 1, 2) && zone[3] == ':' &&
             digitsAt(zone, 4, 2)) {
    offsetHours = numberAt(zone, 1, 2);
    offsetMinutes = numberAt(zone, 4, 2);
    // The offset is in seconds east of UTC; for example, "-05:30" gives -19800.
    t.Offset = (zone[0] == '+' ? 1 : -1) * (offsetHours * 3600 + offsetMinutes * 60);
  } else {
    return problem(DateProblem::Format);
  }

  // The ranges of every field.
  if (offsetHours > 23 || offsetMinutes > 59 || !dateInRange(t.Date) || t.Hour > 23 || t.Minute > 59 ||
      t.Second > 59) {
    return problem(DateProblem::Range);
  }
  return out;
}

int64_t unixSeconds(const DateTime& t) {
  // "+01:00" is one hour ahead of UTC, so the offset is subtracted.
  return dayNumber(t.Date) * kSecondsPerDay + t.Hour * 3600 + t.Minute * 60 + t.Second - t.Offset;
}

DateTime dateTimeAt(int64_t seconds, int32_t offset) {
  // floorDiv keeps inDay within 0 to 86399; for example, seconds = -1 with offset 0 gives
  // 1969-12-31 23:59:59.
  int64_t local = seconds + offset;
  int64_t days = floorDiv(local, kSecondsPerDay);
  int64_t inDay = local - days * kSecondsPerDay;
  DateTime t;
  t.Date = civilFromDays(days);
  t.Hour = static_cast<int>(inDay / 3600);
  t.Minute = static_cast<int>(inDay / 60 % 60);
  t.Second = static_cast<int>(inDay % 60);
  t.Offset = offset;
  return t;
}

ParsedDate parseDate(std::string_view s) {
  ParsedDate out;
  auto problem = [&out](DateProblem p) {
    out.Problem = p;
    return out;
  };
  if (s.size() == 10) {
    if (!fullDateAt(s)) return problem(DateProblem::Format);
    out.Date = dateAt(s);
    // Year 0000 is out of range.
    if (out.Date.Year < 1 || !dateInRange(out.Date)) return problem(DateProblem::Range);
    return out;
  }
  ParsedDateTime read = parseDateTime(s, DateLetters::UpperCase);
  if (read.Problem != DateProblem::None) return problem(read.Problem);
  if (read.Time.Date.Year < 1) return problem(DateProblem::Range);
  // A date-time yields the date of its UTC instant; for example, "2000-01-01T00:30:00+01:00" gives
  // 1999-12-31.
  CivilDate utc = civilFromDays(floorDiv(unixSeconds(read.Time), kSecondsPerDay));
  if (utc.Year < 1 || utc.Year > 9999) return problem(DateProblem::Range);
  out.Date = utc;
  return out;
}

}  // namespace pelg
