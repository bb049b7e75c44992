#pragma once
// The signals that end this process (interrupt, terminate, hang-up, quit) and
// what they clean up on the way out. One handler serves them all, installed
// once for the process: it runs the cleanups registered with it, in a fixed
// order, and then ends the process as the signal would have (a quit without a
// core dump), or hands the signal on to a server that stops in its own way.

#include <signal.h>

namespace pelg::signals {

/// The ending signals.
inline constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

/// What an ending signal cleans up, in the order the cleanups run (kCleanups
/// counts to the last one).
enum class Cleanup {
  /// The process groups of the programs running now (process::endRunningPrograms).
  /// Run even for a signal that is handed on: whatever the server does next,
  /// the programs its calls started stop at once.
  RunningPrograms,
  /// The temporary file being written (files::saveFile and the other writers).
  /// Left to whoever receives a signal that is handed on, since a graceful stop
  /// lets the writes under way finish.
  TemporaryFile,
};
/// How many cleanups there are: one past the last.
inline constexpr int kCleanups = static_cast<int>(Cleanup::TemporaryFile) + 1;

/// A cleanup: async-signal-safe, and harmless when it runs twice.
using CleanupFunction = void (*)() noexcept;
/// Takes a signal that is handed on: async-signal-safe, and quick.
using Receiver = void (*)(int signal) noexcept;

/// Registers the function of a cleanup; the file that owns what it cleans
/// calls this before there is anything to clean. Later calls replace it.
void setCleanup(Cleanup which, CleanupFunction cleanup);

/// Installs the handler of the ending signals, once for the process (later calls
/// do nothing). A signal that is ignored at that moment stays ignored. A
/// handler found in place is called after the cleanups, in place of the
/// signal's own end; a handler installed later that ends the process calls
/// runCleanups first.
void watch();

/// From now on (until handOn(nullptr)) an ending signal ends the running programs
/// and goes to receiver, and the process goes on: the receiver's owner runs the
/// other cleanups and ends the process (runCleanups, endBy) or stops gracefully.
void handOn(Receiver receiver);

/// Whether an ending signal has come. Its handler sets this before it runs a
/// cleanup, so that a step recorded for a cleanup after that (a program enrolled
/// by another thread as the handler ran) is not missed: the step's owner checks
/// this once the record is made, and cleans up itself when it is set.
bool signalled() noexcept;

/// Runs every registered cleanup, in order (async-signal-safe).
void runCleanups() noexcept;

/// Ends the process as the signal's default action does, but a quit ends as an
/// interrupt does, without a core dump; from a handler or from any thread
/// (async-signal-safe). Nothing is cleaned up here.
[[noreturn]] void endBy(int signal) noexcept;

/// The ending signals blocked in this thread while it lives, so that a step
/// and the record a cleanup reads of it are one to any signal.
class Blocked {
 public:
  Blocked();
  ~Blocked();
  Blocked(const Blocked&) = delete;
  Blocked& operator=(const Blocked&) = delete;
  /// The mask the thread had before.
  const sigset_t& before() const { return before_; }

 private:
  sigset_t before_;
};

}  // namespace pelg::signals
