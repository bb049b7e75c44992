#pragma once
// Running another program: found on the search path, started with posix_spawn
// and an argument list (never through a shell), its standard input empty, its
// standard output and error captured, ended when it runs past a time limit.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace pelg::process {

/// How one program is run.
struct RunOptions {
  std::string Dir;                            // working directory; empty: this process's
  std::chrono::milliseconds Timeout{60'000};  // then the program and all it started are killed
  size_t MaxOutput = size_t{1} << 20;         // each stream beyond this many bytes is read and dropped
  bool ErrorsInOutput = false;                // standard error into out, in the order written; err stays empty
  /// "NAME=value" entries the program sees in place of this process's
  /// variables of those names; the rest of the environment is passed on.
  std::vector<std::string> Environment;
};

/// What a finished program left.
struct Finished {
  int Status = 0;          // the exit status; 128 + the signal number when a signal ended it
  std::string Out;
  std::string Err;
  bool TimedOut = false;   // killed because it ran past the time limit
  bool Truncated = false;  // out or err was cut at maxOutput

  bool ok() const { return Status == 0 && !TimedOut; }
  /// A success, or the error "exit status N", "signal N" or "timed out".
  pelg::Status outcome() const;
};

/// The path of the program: a name with a "/" as it is, else the first
/// executable regular file of that name in the directories of PATH. Empty and
/// relative entries of PATH are skipped: they would name a program in whatever
/// directory the caller runs in. Error: "<name>: not found".
Result<std::string> findProgram(const std::string& name);
/// findProgram on the given search path (a ":"-separated list of directories).
Result<std::string> findProgram(const std::string& name, std::string_view searchPath);

/// Runs the program (found with findProgram) with the arguments and waits for
/// it. The program leads a process group of its own, so that the time limit
/// ends whatever it started too. The error is only for a program that could
/// not be started (not found, a working directory that cannot be entered, no
/// memory left to record its group for the ending signals, an ending signal
/// already come).
Result<Finished> run(const std::string& program, const std::vector<std::string>& arguments);
Result<Finished> run(const std::string& program, const std::vector<std::string>& arguments,
                     const RunOptions& options);

/// Kills every program that run is running now, with what each started
/// (safe in a signal handler), however many there are. run registers it as the
/// first cleanup of the ending signals (platform/ending_signals.h) and watches
/// them, so that an interrupt, terminate, hang-up or quit that reaches this
/// process ends them; a handler installed later that ends the process calls it first.
void endRunningPrograms() noexcept;

/// The absolute path of the running executable.
Result<std::string> executablePath();

}  // namespace pelg::process
