#pragma once
// Writing results and failures: JSON on standard output, errors on standard error.

#include <string>
#include <string_view>

#include "values/value.h"
#include "platform/error.h"
#include "platform/result.h"
#include "project/context.h"

namespace pelg::project {

/// The JSON text of every JSON the command line writes, on standard output or
/// in a file: normalized, two-blank indent, members in their order, bytes that
/// are not UTF-8 as \ufffd (so that JSON readers accept it), and a final
/// newline. Fails where normalize fails.
Result<std::string> jsonText(const Value& value);

/// Writes the value's jsonText on standard output: 0, or fail's 1 when it cannot be written as JSON or the write fails.
int print(const Invocation& invocation, const Value& value);
/// The same for a record or map given as a value: the caller builds a record's members in
/// field order and a map's keys sorted. "<", ">" and "&" are written as themselves.
int printJSON(const Invocation& invocation, const Value& value);
/// Writes the error on standard error and gives 1: each problem of a LoadError (also when
/// wrapped) as "CODE: message", any other error as "<program>: <error>" (writeDiagnostic).
int fail(const Invocation& invocation, const Error& error);

/// Writes the text as one line on standard error, its control characters, line
/// feeds and tabs among them, made visible as terminalLine makes them: a word of
/// the command line or a name read from a file echoed in it cannot drive the
/// terminal or start a line of its own. Every diagnostic line is written here.
void writeErrorLine(const Invocation& invocation, std::string_view text);
/// The line "<program> <command>: <message>", or "<program>: <message>" for an
/// empty command: the diagnostic that names the program.
void writeDiagnostic(const Invocation& invocation, std::string_view command, std::string_view message);
/// The line "warning: <message>": something left out, the command goes on.
void warn(const Invocation& invocation, std::string_view message);
/// writeDiagnostic, then gives status: how a command ends on an error it names.
int complain(const Invocation& invocation, std::string_view command, std::string_view message, int status);
/// Wrong use of a command: writeDiagnostic's line, then the usage line of the
/// command as usage (project/usage.h) writes it; gives 2.
int misuse(const Invocation& invocation, std::string_view command, std::string_view message);
/// Writes "usage: <program> <command> <synopsis>" as a line on standard error; the
/// synopsis is the program's own text and may continue on lines of its own.
void showUsage(const Invocation& invocation, std::string_view command, std::string_view synopsis);

}  // namespace pelg::project
