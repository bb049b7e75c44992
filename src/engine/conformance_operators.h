#pragma once
// Three custom operators with fixed behaviour, so that the same conformance
// rulesets and golden tests run against every engine: x-test-reverse,
// x-test-sum and x-luhn.

#include "model/host_operators.h"

namespace pelg {

/// A new table holding exactly x-test-reverse, x-test-sum and x-luhn.
Operators conformanceOperators();

}  // namespace pelg
