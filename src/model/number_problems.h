#pragma once
// Numbers that other runtimes would read differently: a ruleset document's
// number with more than 15 significant digits is read elsewhere as the nearest
// double. The check reads the document as written, before it is loaded.

#include <string>
#include <vector>

#include "values/problem.h"
#include "values/value.h"

namespace pelg {

/// NUMBER_NOT_PORTABLE for every number of the raw document with more than 15
/// significant digits, each named by its path below the given one.
std::vector<Problem> numberProblems(const Value& value, const std::string& path);

}  // namespace pelg
