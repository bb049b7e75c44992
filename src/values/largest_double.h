#pragma once
// The bound of numbers that leave an expression through plain.

#include "values/decimal.h"

namespace pelg {

/// 1.7976931348623157e308 as a decimal: the largest finite double.
const Decimal& largestDouble();

}  // namespace pelg
