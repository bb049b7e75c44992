/*
 * Gives proposal record times their text and their clock. formatTime and minuteText render the
 * date and time of day at the time's own offset, and parseTime reads RFC 3339 text through the
 * platform date parser. systemNow splits the clock into seconds and nanoseconds. Comparisons look
 * only at the instant and never at the offset.
 */
#include "proposals/record_time.h"

#include <chrono>

#include "platform/dates.h"
#include "platform/quote.h"

namespace pelg::proposals {

namespace {

void digits(std::string& out, int64_t value, int width) {
  std::string text = std::to_string(value);
  // Pads with zeros on the left up to width, and a longer number is kept whole: 7 at width 2 gives
  // "07", and 12345 at width 4 gives "12345".
  if (static_cast<int>(text.size()) < width) out.append(static_cast<size_t>(width) - text.size(), '0');
  out += text;
}

// The date and time of day of the time in its own offset.
DateTime local(const Time& time) { return dateTimeAt(time.Unix, time.Offset); }

void appendDate(std::string& out, const DateTime& l) {
  digits(out, l.Date.Year, 4);
  out += '-';
  digits(out, l.Date.Month, 2);
  out += '-';
  digits(out, l.Date.Day, 2);
}

}  // namespace

bool sameInstant(const Time& a, const Time& b) { return a.Unix == b.Unix && a.Nanos == b.Nanos; }

bool earlier(const Time& a, const Time& b) { return a.Unix != b.Unix ? a.Unix < b.Unix : a.Nanos < b.Nanos; }

Time systemNow() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // Uses floor rather than truncation, so the nanosecond remainder is never negative, even before
  // the epoch.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  Time t;
  t.Unix = seconds.count();
  t.Nanos = static_cast<int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  return t;
}

Time wholeSecondsUTC(const Time& time) { return Time{time.Unix, 0, 0}; }

Time unsetTime() { return Time{dayNumber(CivilDate{1, 1, 1}) * kSecondsPerDay, 0, 0}; }

std::string formatTime(const Time& time) {
  DateTime l = local(time);
  std::string out;
  appendDate(out, l);
  out += 'T';
  digits(out, l.Hour, 2);
  out += ':';
  digits(out, l.Minute, 2);
  out += ':';
  digits(out, l.Second, 2);
  if (time.Nanos != 0) {
    std::string fraction;
    // Writes nine digits with leading zeros, then the loop drops trailing zeros: 500000000 gives
    // ".5". The loop stops because Nanos is not zero here.
    digits(fraction, time.Nanos, 9);
    while (fraction.back() == '0') fraction.pop_back();
    out += '.';
    out += fraction;
  }
  if (time.Offset == 0) {
    out += 'Z';
  } else {
    int32_t off = time.Offset < 0 ? -time.Offset : time.Offset;
    out += time.Offset < 0 ? '-' : '+';
    digits(out, off / 3600, 2);
    out += ':';
    // off / 60 % 60 gives the minutes within the hour, so an offset of -19800 gives -05:30; any
    // leftover seconds are dropped.
    digits(out, off / 60 % 60, 2);
  }
  return out;
}

std::string minuteText(const Time& time) {
  DateTime l = local(time);
  std::string out;
  appendDate(out, l);
  out += ' ';
  digits(out, l.Hour, 2);
  out += ':';
  digits(out, l.Minute, 2);
  return out;
}

Result<Time> parseTime(std::string_view text) {
  ParsedDateTime read = parseDateTime(text, DateLetters::EitherCase);
  if (read.Problem == DateProblem::Format) {
    return Error("parsing time " + quote(text) + ": not an RFC 3339 date-time");
  }
  if (read.Problem == DateProblem::Range) return Error("parsing time " + quote(text) + ": a field is out of range");
  return Time{unixSeconds(read.Time), read.Time.Nanos, read.Time.Offset};
}

}  // namespace pelg::proposals
