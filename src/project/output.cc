/*
 * Turns results and failures into text on the invocation's streams. jsonText renders a value as
 * indented, normalized JSON ending in a newline, and print and printJSON both write it to Out
 * through writeJSON, reporting a rendering or write failure through fail. Every error line passes
 * through writeErrorLine, which flushes Err after each line. writeDiagnostic puts the program and
 * command before the message, and warn, complain and misuse build on these lines; misuse also
 * writes the usage and returns 2.
 */
#include "project/output.h"

#include <ostream>
#include <string>

#include "values/json_writer.h"
#include "values/problem.h"
#include "project/terminal_text.h"
#include "project/usage.h"

namespace pelg::project {

Result<std::string> jsonText(const Value& value) {
  Result<std::string> text = toJSON(value, JSONStyle{.Indent = "  ", .ReplaceInvalidUTF8 = true, .Normalize = true});
  if (text) *text += '\n';
  return text;
}

namespace {

int writeJSON(const Invocation& invocation, const Value& value) {
  Result<std::string> text = jsonText(value);
  if (!text) return fail(invocation, text.error());
  std::ostream& out = *invocation.Out;
  out << *text;
  // The flush comes before the stream check so that a write error held in the buffer shows up
  // here, rather than after status 0 has been returned.
  out.flush();
  // A result that did not reach its reader must not end in status 0.
  if (!out) return fail(invocation, Error("cannot write to standard output"));
  return 0;
}

}  // namespace

int print(const Invocation& invocation, const Value& value) { return writeJSON(invocation, value); }

int printJSON(const Invocation& invocation, const Value& value) { return writeJSON(invocation, value); }

int fail(const Invocation& invocation, const Error& error) {
  const LoadError* load = error.find<LoadError>();
  // find also reaches a LoadError wrapped in another error. Its problems are written without the
  // program prefix, one line each. A LoadError with no problems falls through to the general
  // diagnostic.
  if (load != nullptr && !load->Problems.empty()) {
    for (const Problem& problem : load->Problems) writeErrorLine(invocation, problem.Code + ": " + problem.Message);
    return 1;
  }
  return complain(invocation, "", error.message(), 1);
}

void writeErrorLine(const Invocation& invocation, std::string_view text) {
  *invocation.Err << terminalLine(text) << '\n';
  // A line a server writes before it waits must reach its reader at once.
  invocation.Err->flush();
}

void writeDiagnostic(const Invocation& invocation, std::string_view command, std::string_view message) {
  std::string line = invocation.Program;
  if (!command.empty()) line.append(" ").append(command);
  writeErrorLine(invocation, line.append(": ").append(message));
}

void warn(const Invocation& invocation, std::string_view message) {
  writeErrorLine(invocation, std::string("warning: ").append(message));
}

int complain(const Invocation& invocation, std::string_view command, std::string_view message, int status) {
  writeDiagnostic(invocation, command, message);
  return status;
}

int misuse(const Invocation& invocation, std::string_view command, std::string_view message) {
  writeDiagnostic(invocation, command, message);
  // The usage comes after the diagnostic line, so the reason for the failure is read first.
  usage(invocation, command);
  return 2;
}

void showUsage(const Invocation& invocation, std::string_view command, std::string_view synopsis) {
  *invocation.Err << "usage: " << invocation.Program << ' ' << command << ' ' << synopsis << '\n';
}

}  // namespace pelg::project
