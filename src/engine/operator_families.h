#pragma once
// The implementations of the built-in operators, one list per family;
// operators.cc joins them with the operator table of the language.

#include <span>

#include "engine/operators.h"

namespace pelg {

/// and, or, not, if, coalesce.
std::span<const BuiltinOperator> logicOperators();
/// eq, ne, lt, lte, gt, gte, between, in, exists, empty, typeOf.
std::span<const BuiltinOperator> comparisonOperators();
/// add, sub, mul, div, mod, abs, min, max, round.
std::span<const BuiltinOperator> arithmeticOperators();
/// len, lower, upper, trim, text, concat, substring, startsWith, endsWith, contains, matches.
std::span<const BuiltinOperator> textOperators();
/// list, all, some, none, sum, map, filter.
std::span<const BuiltinOperator> collectionOperators();
/// isDate, isDateTime, daysBetween, yearsBetween.
std::span<const BuiltinOperator> dateOperators();

}  // namespace pelg
