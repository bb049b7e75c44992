#pragma once
// The ways out of an MCP server that cut its calls short: the signals that end
// it (interrupt, terminate, hang-up, quit) and a fatal error. None leaves a hosted
// workspace behind.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace pelg::service {

/// From construction to destruction the signals (whichever thread they reach)
/// are handed on by the process's handler (platform/ending_signals.h), which
/// ends the programs the calls run at once, to a thread of their own, which
/// ends the process as the signal would have ended it (a quit without a core
/// dump, as an interrupt ends it), once the temporary file being written and
/// the open workspaces are removed; with handOn, interrupt and terminate are
/// handed to wait instead (the HTTP server's graceful shutdown). A signal that
/// was ignored when the process began to watch them stays ignored. A fatal
/// error (std::terminate) also removes the open workspaces first.
class ExitSignals {
 public:
  explicit ExitSignals(bool handOn);
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

  /// Whether an interrupt or terminate signal was handed on within the time.
  bool wait(std::chrono::milliseconds time);

 private:
  void watch();

  bool handOn_;
  bool handing_ = false;  // whether the signals are handed to this watch
  std::terminate_handler previousTerminate_ = nullptr;
  std::mutex mu_;
  std::condition_variable changed_;
  bool handed_ = false;
  std::thread watcher_;
};

}  // namespace pelg::service
