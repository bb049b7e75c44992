#include "platform/dates.h"
#include "platform/text.h"

namespace pelg {
namespace {

constexpr int64_t kSecondsPerDay = 86400;


bool digitsAt(std::string_view s, size_t from, size_t count) {
  for (size_t i = from; i < from + count; ++i) {
    if (!isASCIIDigit(s[i])) return false;
  }
  return true;
}

int numberAt(std::string_view s, size_t from, size_t count) {
  int n = 0;
  for (size_t i = from; i < from + count; ++i) n = n * 10 + (s[i] - '0');
  return n;
}

// Floor division, for day numbers before 1970.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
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
  return kDays[month - 1];
}

// The civil-date conversions count in eras of 400 years, which repeat exactly
// in the Gregorian calendar; March is the first month of the shifted year so
// that the leap day falls at its end.
int64_t dayNumber(const CivilDate& date) {
  int64_t y = date.Year - (date.Month <= 2 ? 1 : 0);
  int64_t era = floorDiv(y, 400);
  int64_t yearOfEra = y - era * 400;
  int64_t shiftedMonth = date.Month > 2 ? date.Month - 3 : date.Month + 9;
  int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + date.Day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilDate civilFromDays(int64_t days) {
  int64_t z = days + 719468;
  int64_t era = floorDiv(z, 146097);
  int64_t dayOfEra = z - era * 146097;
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
  if (to.Month < from.Month || (to.Month == from.Month && to.Day < from.Day)) --years;
  return years;
}

ParsedDate parseDate(std::string_view s) {
  ParsedDate out;
  auto problem = [&out](DateProblem p) {
    out.Problem = p;
    return out;
  };

  // The grammar, byte by byte.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !digitsAt(s, 0, 4) || !digitsAt(s, 5, 2) ||
      !digitsAt(s, 8, 2)) {
    return problem(DateProblem::Format);
  }
  int year = numberAt(s, 0, 4);
  int month = numberAt(s, 5, 2);
  int day = numberAt(s, 8, 2);
  int hour = 0;
  int minute = 0;
  int second = 0;
  int offsetSign = 0;
  int offsetHours = 0;
  int offsetMinutes = 0;
  if (s.size() != 10) {
    if (s.size() < 20 || s[10] != 'T' || s[13] != ':' || s[16] != ':' || !digitsAt(s, 11, 2) ||
        !digitsAt(s, 14, 2) || !digitsAt(s, 17, 2)) {
      return problem(DateProblem::Format);
    }
    hour = numberAt(s, 11, 2);
    minute = numberAt(s, 14, 2);
    second = numberAt(s, 17, 2);
    size_t pos = 19;
    if (s[pos] == '.') {
      size_t first = ++pos;
      while (pos < s.size() && isASCIIDigit(s[pos])) ++pos;
      if (pos == first) return problem(DateProblem::Format);
    }
    std::string_view zone = s.substr(pos);
    if (zone == "Z") {
      // UTC as written.
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digitsAt(zone, 1, 2) && zone[3] == ':' &&
               digitsAt(zone, 4, 2)) {
      offsetSign = zone[0] == '+' ? 1 : -1;
      offsetHours = numberAt(zone, 1, 2);
      offsetMinutes = numberAt(zone, 4, 2);
    } else {
      return problem(DateProblem::Format);
    }
  }

  // The ranges of every field.
  if (offsetHours > 23 || offsetMinutes > 59 || year < 1 || month < 1 || month > 12 || day < 1 ||
      day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return problem(DateProblem::Range);
  }

  // To UTC: "+01:00" is one hour ahead of UTC, so the offset is subtracted.
  CivilDate local{year, month, day};
  int64_t seconds = dayNumber(local) * kSecondsPerDay + hour * 3600 + minute * 60 + second -
                    offsetSign * (offsetHours * 3600 + offsetMinutes * 60);
  CivilDate utc = civilFromDays(floorDiv(seconds, kSecondsPerDay));
  if (utc.Year < 1 || utc.Year > 9999) return problem(DateProblem::Range);
  out.Date = utc;
  return out;
}

}  // namespace pelg
