#pragma once
// The lenient reader of derivation documents (the schema document, the golden
// tests, the earlier derived ruleset). Lenient where the project's document
// reader is strict: no portability problems, so anchors, tags, merge keys and
// YAML 1.1 look-alikes pass. Strict where a wrong reading would change the
// rules: one document, YAML 1.2 core scalars, exact integers, no repeated or
// non-scalar keys, nesting and alias expansion bounded.

#include <cstdint>
#include <string>
#include <string_view>

#include "values/value.h"
#include "platform/result.h"

namespace pelg::derive {

/// The deepest level of a node below its document node.
inline constexpr int kMaxReadDepth = 1000;

/// Reads the file within readLimit bytes (files::readFile): a path ending in
/// ".json" (lower case) through ParseJSON, any other through parseYAML. A read
/// error comes back unchanged, a parse error as "<path>: <error>".
Result<Value> readFile(const std::string& path, int64_t readLimit);
/// The lenient YAML reading; no document at all gives null.
Result<Value> parseYAML(std::string_view bytes);
/// A value held in memory, brought into the value model: number texts must
/// read as doubles within range ("%q is not a number"); a tree that is in the
/// value model already is given back as it is (values are never changed in
/// place), any other as new lists and Objects.
Result<Value> normalize(const Value& value);
/// The number of a double in the exponent form; NaN and infinities fail with
/// "infinity and NaN are not JSON numbers".
Result<Value> floatNumber(double x);
/// The member name of a key value: "null", "true", whole numbers in their
/// whole text, other numbers in their repr text; lists and Objects fail with
/// "a key must be a scalar".
Result<std::string> keyText(const Value& value);

}  // namespace pelg::derive
