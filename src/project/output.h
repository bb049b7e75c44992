#pragma once
// Writing results and failures: JSON on standard output, errors on standard error.

#include <string>

#include "model/value.h"
#include "platform/error.h"
#include "platform/result.h"
#include "project/context.h"

namespace pelg::cli {

/// The JSON text of every JSON the command line writes, on standard output or
/// in a file: normalized, two-blank indent, members in their order, bytes that
/// are not UTF-8 as \ufffd (so that JSON readers accept it), and a final
/// newline. Fails where normalize fails.
Result<std::string> jsonText(const Value& value);

/// Writes the value's jsonText on standard output: 0, or fail's 1 when it cannot be written as JSON or the write fails.
int print(const Cli& cli, const Value& value);
/// The same for a record or map given as a value: the caller builds a record's members in
/// field order and a map's keys sorted. "<", ">" and "&" are written as themselves.
int printJSON(const Cli& cli, const Value& value);
/// Writes the error on standard error and gives 1: each problem of a LoadError (also when
/// wrapped) as "CODE: message", any other error as "<program>: <error>".
int fail(const Cli& cli, const Error& error);

}  // namespace pelg::cli
