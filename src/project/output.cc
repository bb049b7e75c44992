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

int writeJSON(const Invocation& cli, const Value& value) {
  Result<std::string> text = jsonText(value);
  if (!text) return fail(cli, text.error());
  std::ostream& out = *cli.Out;
  out << *text;
  out.flush();
  // A result that did not reach its reader must not end in status 0.
  if (!out) return fail(cli, Error("cannot write to standard output"));
  return 0;
}

}  // namespace

int print(const Invocation& cli, const Value& value) { return writeJSON(cli, value); }

int printJSON(const Invocation& cli, const Value& value) { return writeJSON(cli, value); }

int fail(const Invocation& cli, const Error& error) {
  const LoadError* load = error.find<LoadError>();
  if (load != nullptr && !load->Problems.empty()) {
    for (const Problem& problem : load->Problems) writeErrorLine(cli, problem.Code + ": " + problem.Message);
    return 1;
  }
  return complain(cli, "", error.message(), 1);
}

void writeErrorLine(const Invocation& cli, std::string_view text) {
  *cli.Err << terminalLine(text) << '\n';
  // A line a server writes before it waits must reach its reader at once.
  cli.Err->flush();
}

void writeDiagnostic(const Invocation& cli, std::string_view command, std::string_view message) {
  std::string line = cli.Program;
  if (!command.empty()) line.append(" ").append(command);
  writeErrorLine(cli, line.append(": ").append(message));
}

void warn(const Invocation& cli, std::string_view message) { writeErrorLine(cli, std::string("warning: ").append(message)); }

int complain(const Invocation& cli, std::string_view command, std::string_view message, int status) {
  writeDiagnostic(cli, command, message);
  return status;
}

int misuse(const Invocation& cli, std::string_view command, std::string_view message) {
  writeDiagnostic(cli, command, message);
  usage(cli, command);
  return 2;
}

void showUsage(const Invocation& cli, std::string_view command, std::string_view synopsis) {
  *cli.Err << "usage: " << cli.Program << ' ' << command << ' ' << synopsis << '\n';
}

}  // namespace pelg::project
