#pragma once
// Pure operations on model values: the decimal view of numbers, text forms,
// equality, truth and type names.
//
// While an evaluation budget is open on the thread (values/evaluation_budget.h),
// render, plain, equal and Equal spend it on every node and text they visit and
// throw EvalError once it is used up, to be caught where the evaluation's other
// errors are.

#include <string>
#include <string_view>

#include "values/value.h"

namespace pelg {

/// The decimal view of a number; zero for anything else and for bad number text.
Decimal decimalOrZero(const Value& value);
/// Plain decimal text of a number.
std::string plainNumberText(const Value& value);
/// Text form for placeholders, keys and text operators. Throws EvalError when
/// the open evaluation budget runs out.
std::string render(const Value& value);
/// A computed value brought back to stored form (numbers rounded to 15 digits).
/// Throws EvalError "number out of range", and when the open evaluation budget runs out.
Value plain(const Value& value);
/// Deep equality of model values; numbers by value, Objects regardless of order.
/// Throws EvalError when the open evaluation budget runs out.
bool equal(const Value& a, const Value& b);
/// equal of the two values normalized (host values brought into the value model);
/// false when either does not normalize. Throws EvalError when the open
/// evaluation budget runs out.
bool equalHost(const Value& a, const Value& b);
/// The language's truth: false for null, false, a number whose exact decimal
/// value is zero ("1e-400" is not), "", an empty Object and []; true otherwise.
bool truthyAsDecimal(const Value& value);
/// "null", "number", "string", "boolean", "list" or "object".
std::string_view typeOf(const Value& value);

}  // namespace pelg
