#pragma once
// Writing results and failures: JSON on standard output, errors on standard error.

#include "cli/context.h"
#include "model/value.h"
#include "platform/error.h"

namespace pelg::cli {

/// Writes the value as JSON (two-blank indent, members in their order) and a newline on
/// standard output: 0, or fail's 1 when it cannot be written as JSON or the write fails.
int print(const Cli& cli, const Value& value);
/// The same for a record or map given as a value: the caller builds a record's members in
/// field order and a map's keys sorted. "<", ">" and "&" are written as themselves.
int printJSON(const Cli& cli, const Value& value);
/// Writes the error on standard error and gives 1: each problem of a LoadError (also when
/// wrapped) as "CODE: message", any other error as "<program>: <error>".
int fail(const Cli& cli, const Error& error);

}  // namespace pelg::cli
