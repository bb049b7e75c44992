#pragma once
// Running another program: found on the search path, started with posix_spawn
// and an argument list (never through a shell), its standard output and error
// captured.

#include <string>
#include <vector>

#include "platform/result.h"

namespace pelg::process {

/// What a finished program left.
struct Finished {
  int status = 0;  // the exit status; 128 + the signal number when a signal ended it
  std::string out;
  std::string err;
};

/// The path of the program: a name with a "/" as it is, else the first
/// executable file of that name in the directories of PATH. Error: "<name>: not found".
Result<std::string> findProgram(const std::string& name);

/// Runs the program (found with findProgram) with the arguments, standard input
/// empty, and waits for it. The error is only for a program that could not be started.
Result<Finished> run(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace pelg::process
