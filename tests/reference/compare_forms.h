#pragma once
// Compares the compiled form of an expression with the written form: the same
// value or error text under a full budget, and the same steps spent (both run
// out at the same budget), found by searching for the least budget the
// written form needs.

#include <cstdint>
#include <string>

#include "engine/expression.h"
#include "values/value.h"

namespace pelg::reference {

/// Compact JSON of the plain value of the compiled form under a budget of
/// steps, or "error: " and the message. Functions are compiled with it, as
/// the program compiles a manifest's.
std::string plannedOutcome(const Value& expr, const Scope& scope, int64_t steps);
/// The same for the written form.
std::string writtenOutcome(const Value& expr, const Scope& scope, int64_t steps);

/// The first difference between the two forms in the scope, or "" for none:
/// under the budget full, under every budget up to small, and at the least
/// budget the written form needs and one below it.
std::string differenceOf(const Value& expr, const Scope& scope, int64_t full, int64_t small = 8);

}  // namespace pelg::reference
