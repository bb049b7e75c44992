#pragma once
// The ways out of an MCP server that cut its calls short: the signals that end
// it (interrupt, terminate, hang-up) and a fatal error. None leaves a hosted
// workspace behind.

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <mutex>
#include <thread>

namespace pelg::cli {

/// From construction to destruction the signals are blocked in the calling
/// thread, and so in every thread started meanwhile, and taken by a thread of
/// their own. A signal ends the process as it would have ended it, once the open
/// workspaces are removed; with handOn, interrupt and terminate are handed to
/// wait instead (the HTTP server's graceful shutdown). A signal that was ignored
/// when the watch began stays ignored. A fatal error (std::terminate) also
/// removes the open workspaces first.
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
  int signals_ = -1;  // a signalfd of the set
  int wake_ = -1;     // an eventfd that ends the watch
  sigset_t set_;
  sigset_t previous_;
  std::terminate_handler previousTerminate_ = nullptr;
  std::mutex mu_;
  std::condition_variable changed_;
  bool handed_ = false;
  bool ending_ = false;
  std::thread watcher_;
};

}  // namespace pelg::cli
