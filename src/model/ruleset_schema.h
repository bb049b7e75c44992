#pragma once
// The ruleset schema: the JSON Schema of ruleset documents that the program
// carries and that the schema validator applies.

#include <string_view>

#include "values/value.h"

namespace pelg {

/// The embedded schema text, byte for byte.
std::string_view rulesetSchemaText();

/// The schema as a normalized Object, parsed once on first use (safe from any
/// thread) and never changed. A text that does not parse is a defect of the
/// build: the first use prints "pellagon: the embedded schema is not valid
/// JSON: <error>" to standard error and stops the process.
const Value& rulesetSchema();

}  // namespace pelg
