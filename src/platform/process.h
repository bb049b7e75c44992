#pragma once
// Running another program: found on the search path, started with an argument
// list (never through a shell), its input empty, its standard output and
// standard error read together, ended when it runs past a time limit.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace pelg::process {

/// How one program is run.
struct RunOptions {
  std::string dir;                                // working directory; empty: this process's
  std::chrono::milliseconds timeout{60'000};      // the program and all it started are killed after it
  size_t maxOutput = size_t{1} << 20;             // output beyond this many bytes is read and dropped
};

/// How a program that was started ended.
struct Finished {
  int exitCode = -1;      // the exit status, or -1 when a signal ended it
  int signal = 0;         // the signal that ended it, or 0
  bool timedOut = false;  // killed because it ran past the time limit
  std::string output;     // standard output and standard error as they came, cut at maxOutput
  bool truncated = false; // output was cut

  bool ok() const { return exitCode == 0 && !timedOut; }
  /// "" for a success, else "exit status N", "signal N" or "timed out".
  std::string failure() const;
};

/// Runs argv[1..] with the program at path (argv[0] is the name it is given).
/// Standard input is /dev/null; the program leads a process group of its own, so
/// that the time limit ends whatever it started too. The error is a failure to
/// start it (a missing program, a working directory that cannot be entered).
Result<Finished> run(const std::string& path, const std::vector<std::string>& argv, const RunOptions& options = {});

/// The absolute path of the executable regular file called name in the first
/// directory of the search path (a ":"-separated list, normally $PATH) that has
/// one, or "" when none does. Empty and relative entries are skipped: they
/// would name a program in whatever directory the caller runs in. A name that
/// holds "/" is not looked up and gives "".
std::string lookPath(std::string_view name, std::string_view searchPath);
/// lookPath on the PATH variable of the environment.
std::string lookPath(std::string_view name);

/// The absolute path of the running executable.
Result<std::string> executablePath();

}  // namespace pelg::process
