#include "service/mcp_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/ending_signals.h"
#include "service/mcp_workspace.h"

namespace pelg::service {

namespace {

// Written to the pipe to end the watch; no signal has this number.
constexpr unsigned char kEndWatch = 0;

std::atomic<std::terminate_handler> outerTerminate{nullptr};

// The signal handler's one way out: a byte with the signal's number on a pipe
// that the watching thread reads. The pipe is made once and kept for the
// process, so that a handler still running never writes to a descriptor reused
// for something else.
int signalPipe[2] = {-1, -1};

void onSignal(int signal) noexcept {
  int saved = errno;
  unsigned char number = static_cast<unsigned char>(signal);
  (void)!::write(signalPipe[1], &number, 1);
  errno = saved;
}

bool openPipe() {
  static const bool opened = ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0;
  return opened;
}

[[noreturn]] void removeWorkspacesAndTerminate() {
  removeOpenWorkspaces();
  if (std::terminate_handler outer = outerTerminate.load()) outer();
  std::abort();
}

// The signal's own end of the process (its default action), once nothing of the
// clients' files is left. Runs on the watching thread, not in a signal handler.
[[noreturn]] void endBy(int signal) {
  signals::runCleanups();
  removeOpenWorkspaces();
  signals::endBy(signal);
}

}  // namespace

ExitSignals::ExitSignals(bool handOn) : handOn_(handOn) {
  previousTerminate_ = std::set_terminate(removeWorkspacesAndTerminate);
  outerTerminate = previousTerminate_;
  // Without the pipe the signals end the process as they would any other.
  signals::watch();
  if (!openPipe()) return;
  watcher_ = std::thread([this] { watch(); });
  signals::handOn(onSignal);
  handing_ = true;
}

ExitSignals::~ExitSignals() {
  if (watcher_.joinable()) {
    (void)!::write(signalPipe[1], &kEndWatch, 1);
    watcher_.join();
  }
  if (handing_) signals::handOn(nullptr);
  // A signal that came meanwhile still ends the process; interrupts and
  // terminates after the first one handed on are dropped.
  unsigned char number = 0;
  while (signalPipe[0] >= 0 && ::read(signalPipe[0], &number, 1) == 1) {
    if (number != kEndWatch && !(handOn_ && (number == SIGINT || number == SIGTERM))) endBy(number);
  }
  std::set_terminate(previousTerminate_);
}

bool ExitSignals::wait(std::chrono::milliseconds time) {
  std::unique_lock lock(mu_);
  if (!changed_.wait_for(lock, time, [&] { return handed_; })) return false;
  handed_ = false;
  return true;
}

void ExitSignals::watch() {
  for (;;) {
    pollfd ready{signalPipe[0], POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
    unsigned char number = 0;
    if (::read(signalPipe[0], &number, 1) != 1) continue;
    if (number == kEndWatch) return;
    if (handOn_ && (number == SIGINT || number == SIGTERM)) {
      std::lock_guard lock(mu_);
      handed_ = true;
      changed_.notify_all();
      continue;
    }
    endBy(number);
  }
}

}  // namespace pelg::service
