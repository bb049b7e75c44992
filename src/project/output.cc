#include "project/output.h"

#include <ostream>
#include <string>

#include "model/json_writer.h"
#include "model/problem.h"
#include "project/terminal_text.h"

namespace pelg::cli {

Result<std::string> jsonText(const Value& value) {
  Result<std::string> text = toJSON(value, JSONStyle{.Indent = "  ", .ReplaceInvalidUTF8 = true, .Normalize = true});
  if (text) *text += '\n';
  return text;
}

namespace {

int writeJSON(const Cli& cli, const Value& value) {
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

int print(const Cli& cli, const Value& value) { return writeJSON(cli, value); }

int printJSON(const Cli& cli, const Value& value) { return writeJSON(cli, value); }

int fail(const Cli& cli, const Error& error) {
  const LoadError* load = error.find<LoadError>();
  if (load != nullptr && !load->Problems.empty()) {
    for (const Problem& problem : load->Problems) {
      *cli.Err << terminalLine(problem.Code) << ": " << terminalLine(problem.Message) << "\n";
    }
  } else {
    *cli.Err << cli.Program << ": " << terminalLine(error.message()) << "\n";
  }
  return 1;
}

}  // namespace pelg::cli
