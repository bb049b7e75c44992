// isDate, isDateTime, daysBetween, yearsBetween over the calendar dates of
// dates.h. The two tests never fail; the two differences fail on any text
// that is not an accepted date.

#include <string>

#include "engine/arguments.h"
#include "engine/operator_families.h"
#include "values/eval_error.h"
#include "values/show.h"
#include "platform/dates.h"

namespace pelg {
namespace {

constexpr size_t kFullDateBytes = 10;

CivilDate toDate(const Value& value) {
  ParsedDate parsed = parseDate(text(value));
  switch (parsed.Problem) {
    case DateProblem::Format:
      fail("RFC 3339 date or date-time expected, got " + show(value));
    case DateProblem::Range:
      fail("invalid date " + show(value));
    case DateProblem::None:
      break;
  }
  return parsed.Date;
}

// The size test picks the form; parseDate decides the rest. A failed parse is
// false, never an error.
bool isDate(const Value& value, bool dateTime) {
  if (!value.isString()) return false;
  size_t size = value.asString().size();
  if (dateTime ? size <= kFullDateBytes : size > kFullDateBytes) return false;
  return parseDate(value.asString()).Problem == DateProblem::None;
}

Value isDateOp(std::span<Value> args) { return Value::boolean(isDate(args[0], false)); }
Value isDateTimeOp(std::span<Value> args) { return Value::boolean(isDate(args[0], true)); }

Value daysBetweenOp(std::span<Value> args) {
  CivilDate to = toDate(args[1]);
  CivilDate from = toDate(args[0]);
  return intNumber(dayNumber(to) - dayNumber(from));
}

Value yearsBetweenOp(std::span<Value> args) {
  CivilDate from = toDate(args[0]);
  CivilDate to = toDate(args[1]);
  return intNumber(wholeYears(from, to));
}

const BuiltinOperator kDates[] = {
    {.Name = "isDate", .Eager = isDateOp},
    {.Name = "isDateTime", .Eager = isDateTimeOp},
    {.Name = "daysBetween", .Eager = daysBetweenOp},
    {.Name = "yearsBetween", .Eager = yearsBetweenOp},
};

}  // namespace

std::span<const BuiltinOperator> dateOperators() { return kDates; }

}  // namespace pelg
