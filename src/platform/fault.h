#pragma once
// A fault of the program itself, which no input can cause (an operator table
// that disagrees with its implementations, an embedded file the build lacks, a
// fixed expression that does not compile): it is named on standard error and
// the process aborts, before anything could be done wrong because of it.

#include <string_view>

namespace pelg {

/// Writes "pelg: " + what and a newline to standard error, then aborts. Only
/// for faults of the program; anything a caller could meet is an Error.
[[noreturn]] void programFault(std::string_view what);

}  // namespace pelg
