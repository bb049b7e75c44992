#include "service/mcp_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "platform/child_process.h"
#include "service/mcp_workspace.h"

namespace pelg::service {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static_assert(std::size(kEndingSignals) == 4, "ExitSignals keeps a slot for each");
// Written to the pipe to end the watch; no signal has this number.
constexpr unsigned char kEndWatch = 0;

std::atomic<std::terminate_handler> outerTerminate{nullptr};

// The signal handler's one way out: a byte with the signal's number on a pipe
// that the watching thread reads. The pipe is made once and kept for the
// process, so that a handler still running never writes to a descriptor reused
// for something else.
int signalPipe[2] = {-1, -1};

void onSignal(int signal) {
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
  process::endRunningPrograms();
  removeOpenWorkspaces();
  if (signal == SIGQUIT) {
    // Ended as an interrupt is, without the core dump that is this signal's default.
    struct rlimit none {};
    setrlimit(RLIMIT_CORE, &none);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
  _exit(128 + signal);
}

}  // namespace

ExitSignals::ExitSignals(bool handOn) : handOn_(handOn) {
  previousTerminate_ = std::set_terminate(removeWorkspacesAndTerminate);
  outerTerminate = previousTerminate_;
  if (!openPipe()) return;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    struct sigaction current {};
    if (sigaction(kEndingSignals[i], nullptr, &current) != 0) continue;
    // One that was ignored stays ignored.
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = onSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    installed_[i] = sigaction(kEndingSignals[i], &handler, &previous_[i]) == 0;
  }
  watcher_ = std::thread([this] { watch(); });
}

ExitSignals::~ExitSignals() {
  if (watcher_.joinable()) {
    (void)!::write(signalPipe[1], &kEndWatch, 1);
    watcher_.join();
  }
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (installed_[i]) sigaction(kEndingSignals[i], &previous_[i], nullptr);
  }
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
