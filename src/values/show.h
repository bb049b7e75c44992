#pragma once
// A value as messages quote it: short enough for one line.

#include <string>

#include "values/value.h"

namespace pelg {

/// The value as compact JSON, cut after 80 bytes (at a character boundary) and followed by "...".
std::string show(const Value& value);

}  // namespace pelg
