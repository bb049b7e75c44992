#include "proposals/record_time.h"

#include <chrono>

#include "platform/dates.h"
#include "platform/quote.h"

namespace pelg::proposals {

namespace {

constexpr int64_t kDay = 86400;

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

void digits(std::string& out, int64_t value, int width) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < width) out.append(static_cast<size_t>(width) - text.size(), '0');
  out += text;
}

// The civil date, hour, minute and second of the time in its own offset.
struct Local {
  CivilDate Date;
  int Hour, Minute, Second;
};

Local local(const Time& time) {
  int64_t seconds = time.Unix + time.Offset;
  int64_t days = floorDiv(seconds, kDay);
  int64_t inDay = seconds - days * kDay;
  return Local{civilFromDays(days), static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60),
               static_cast<int>(inDay % 60)};
}

void appendDate(std::string& out, const Local& l) {
  digits(out, l.Date.Year, 4);
  out += '-';
  digits(out, l.Date.Month, 2);
  out += '-';
  digits(out, l.Date.Day, 2);
}

// Reads exactly n decimal digits at pos.
bool number(std::string_view text, size_t& pos, int n, int& value) {
  if (pos + static_cast<size_t>(n) > text.size()) return false;
  value = 0;
  for (int i = 0; i < n; ++i) {
    char c = text[pos + static_cast<size_t>(i)];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += static_cast<size_t>(n);
  return true;
}

bool literal(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

bool sameInstant(const Time& a, const Time& b) { return a.Unix == b.Unix && a.Nanos == b.Nanos; }

bool earlier(const Time& a, const Time& b) { return a.Unix != b.Unix ? a.Unix < b.Unix : a.Nanos < b.Nanos; }

Time systemNow() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  Time t;
  t.Unix = seconds.count();
  t.Nanos = static_cast<int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  return t;
}

Time wholeSecondsUTC(const Time& time) { return Time{time.Unix, 0, 0}; }

Time unsetTime() { return Time{dayNumber(CivilDate{1, 1, 1}) * kDay, 0, 0}; }

std::string formatTime(const Time& time) {
  Local l = local(time);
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
    digits(out, off / 60 % 60, 2);
  }
  return out;
}

std::string minuteText(const Time& time) {
  Local l = local(time);
  std::string out;
  appendDate(out, l);
  out += ' ';
  digits(out, l.Hour, 2);
  out += ':';
  digits(out, l.Minute, 2);
  return out;
}

Result<Time> parseTime(std::string_view text) {
  auto bad = [&]() { return Error("parsing time " + quote(text) + ": not an RFC 3339 date-time"); };
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!number(text, pos, 4, year) || !literal(text, pos, '-') || !number(text, pos, 2, month) ||
      !literal(text, pos, '-') || !number(text, pos, 2, day)) {
    return bad();
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return bad();
  ++pos;
  if (!number(text, pos, 2, hour) || !literal(text, pos, ':') || !number(text, pos, 2, minute) ||
      !literal(text, pos, ':') || !number(text, pos, 2, second)) {
    return bad();
  }
  int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int count = 0;
    // Any number of digits is valid; digits beyond nanoseconds are cut off.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (count < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return bad();
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  int32_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!number(text, pos, 2, oh) || !literal(text, pos, ':') || !number(text, pos, 2, om)) return bad();
    if (oh > 23 || om > 59) return bad();
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return Error("parsing time " + quote(text) + ": a field is out of range");
  }
  Time t;
  t.Unix = dayNumber(CivilDate{year, month, day}) * kDay + hour * 3600 + minute * 60 + second - offset;
  t.Nanos = nanos;
  t.Offset = offset;
  return t;
}

}  // namespace pelg::proposals
