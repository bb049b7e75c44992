#pragma once
// The program's front door: the program name, the global options, the table
// of commands (each usage line of project/usage.h with its help and handler)
// and help.

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "project/context.h"
#include "project/usage.h"

namespace pelg::cli {

/// A command's handler: the context and the words after the command name give the exit status.
using Handler = int (*)(const project::Invocation& invocation, const project::Words& words);

/// One row of the command table: its usage line, help and handler.
struct Command {
  std::string Name;
  std::string Synopsis;  // as in its usage line
  std::string Summary;   // as in its usage line
  std::string Help;      // longer text or empty; "{program}" stands for the program name; ends with "\n"
  Handler Run;
};

/// The 16 commands in the order of the usage text and of shell completion; built once, read-only.
const std::vector<Command>& commandTable();
/// The row named exactly name, or nullptr.
const Command* lookup(std::string_view name);

/// "pelg" or "pellagon": PELG_PROGRAM_NAME when it is exactly one of them, else
/// from the last element of the program's path ("pellagon" when it begins so, any case).
std::string programName(std::string_view programPath);

/// Runs one command line (the words after the program's path); gives the exit status.
int Main(std::string program, std::vector<std::string> words, std::istream& in, std::ostream& out,
         std::ostream& err);

/// help [command]: the usage text, or one command's usage line, summary and help, on standard output.
int helpCommand(const project::Invocation& invocation, const project::Words& words);
/// completion bash|zsh|fish|powershell: the shell completion script on standard output.
int completionCommand(const project::Invocation& invocation, const project::Words& words);

}  // namespace pelg::cli
