#pragma once
// A list value of strings, as results and reports hand them out.

#include <string>
#include <vector>

#include "values/value.h"

namespace pelg {

/// A list of the items as string values, in order.
Value stringList(const std::vector<std::string>& items);

}  // namespace pelg
