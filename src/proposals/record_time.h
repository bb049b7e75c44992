#pragma once
// The points in time that proposal records carry (filing and decision), with
// their RFC 3339 text, and the clock that gives the current one.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace pelg::proposals {

/// A point in time and the UTC offset it is shown in.
struct Time {
  int64_t Unix = 0;    // whole seconds since 1970-01-01T00:00:00Z
  int32_t Nanos = 0;   // 0 to 999999999
  int32_t Offset = 0;  // seconds east of UTC
};

/// The same instant (offset not compared).
bool sameInstant(const Time& a, const Time& b);
/// Whether a is an earlier instant than b.
bool earlier(const Time& a, const Time& b);

/// The current time; tests put a fixed one in its place.
using Clock = std::function<Time()>;
/// The system clock's time in UTC.
Time systemNow();
/// The instant in UTC, cut to whole seconds: the form every recorded time takes.
Time wholeSecondsUTC(const Time& time);

/// RFC 3339 text in the time's own offset: "2026-01-31T09:05:00Z", a fraction
/// only when there is one (trailing zeros dropped), "+hh:mm" for other offsets.
std::string formatTime(const Time& time);
/// Reads RFC 3339 date-time text ("T" and "Z" in either case, an optional
/// fraction of any number of digits, kept to the nanosecond, "Z" or a numeric offset).
Result<Time> parseTime(std::string_view text);
/// "yyyy-mm-dd hh:mm" in the time's own offset.
std::string minuteText(const Time& time);

/// 0001-01-01T00:00:00Z, how a time that was never set is written.
Time unsetTime();

}  // namespace pelg::proposals
