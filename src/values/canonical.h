#pragma once
// Canonical JSON: members sorted by UTF-16 code units, no whitespace, numbers
// in plain decimal notation. The basis of every checksum.

#include <string>
#include <string_view>

#include "values/value.h"
#include "platform/result.h"

namespace pelg {

/// Normalizes the value (a host value brought into the value model), then writes
/// its canonical text; the error of normalize when it does not normalize.
Result<std::string> canonicalOfHost(const Value& value);
/// The canonical text of a model value (not normalized first).
std::string canonical(const Value& value);
void appendCanonical(std::string& buffer, const Value& value);
/// Order of strings by UTF-16 code units (invalid bytes as U+FFFD).
bool utf16Less(std::string_view a, std::string_view b);

}  // namespace pelg
