/*
 * Blocks interrupt, terminate and hang-up for the lifetime of an ExitSignals and takes them on a
 * watcher thread. The watcher polls a signalfd together with an eventfd, or falls back to
 * sigtimedwait every 100 ms when either descriptor could not be made. A taken signal removes the
 * open workspaces and then ends the process by its default action; with handOn, SIGINT and SIGTERM
 * instead set handed_ under mu_ and wake wait. The destructor sets ending_, wakes and joins the
 * watcher, and then drains any signals still pending. A std::terminate handler also removes the
 * workspaces, then chains to the handler it replaced.
 */
#include "cli/mcp_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdlib>

#include "cli/mcp_workspace.h"

namespace pelg::cli {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Atomic because std::terminate may run on any thread; it holds the replaced handler so the chain
// can call it.
std::atomic<std::terminate_handler> outerTerminate{nullptr};

[[noreturn]] void removeWorkspacesAndTerminate() {
  removeOpenWorkspaces();
  if (std::terminate_handler outer = outerTerminate.load()) outer();
  std::abort();
}

// The signal's own end of the process (its default action), once nothing of the
// clients' files is left. Runs on the watching thread, not in a signal handler.
[[noreturn]] void endBy(int signal) {
  // The default action is restored and only this signal is unblocked in this thread, so raise
  // applies that action; if raise returns, _exit gives 128 plus the signal, e.g. 130 for SIGINT.
  removeOpenWorkspaces();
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

// A failed query counts as not ignored, so that signal is still watched.
bool ignored(int signal) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

ExitSignals::ExitSignals(bool handOn) : handOn_(handOn) {
  sigemptyset(&set_);
  for (int signal : kEndingSignals) {
    // Ignored signals stay out of the set, so they are neither blocked nor taken.
    if (!ignored(signal)) sigaddset(&set_, signal);
  }
  // The mask is set before the watcher starts so that it and later threads inherit it; previous_
  // is restored by the destructor.
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  previousTerminate_ = std::set_terminate(removeWorkspacesAndTerminate);
  outerTerminate = previousTerminate_;
  // If this fails and returns -1, watch switches to the sigtimedwait loop.
  signals_ = ::signalfd(-1, &set_, SFD_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  watcher_ = std::thread([this] { watch(); });
}

ExitSignals::~ExitSignals() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  uint64_t one = 1;
  // One write makes the eventfd readable and ends the watcher's poll.
  if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
  watcher_.join();
  if (signals_ >= 0) ::close(signals_);
  if (wake_ >= 0) ::close(wake_);
  // A signal that came meanwhile still ends the process; interrupts and
  // terminates after the first one handed on are dropped.
  timespec none{0, 0};
  // A zero timeout takes only signals already pending; the loop stops when none are left.
  for (int signal; (signal = sigtimedwait(&set_, nullptr, &none)) > 0;) {
    if (!(handOn_ && (signal == SIGINT || signal == SIGTERM))) endBy(signal);
  }
  std::set_terminate(previousTerminate_);
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool ExitSignals::wait(std::chrono::milliseconds time) {
  std::unique_lock lock(mu_);
  // Resetting handed_ makes each true answer consume the hand-off; several signals before one wait
  // count once.
  if (!changed_.wait_for(lock, time, [&] { return handed_; })) return false;
  handed_ = false;
  return true;
}

void ExitSignals::watch() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (ending_) return;
    }
    int signal = 0;
    if (signals_ >= 0 && wake_ >= 0) {
      pollfd ready[2] = {{signals_, POLLIN, 0}, {wake_, POLLIN, 0}};
      // Any error other than EINTR ends the watch; EINTR goes back to the ending_ check.
      if (::poll(ready, 2, -1) < 0 && errno != EINTR) return;
      if ((ready[0].revents & POLLIN) == 0) continue;
      signalfd_siginfo info{};
      if (::read(signals_, &info, sizeof info) != ssize_t(sizeof info)) continue;
      signal = int(info.ssi_signo);
    } else {
      // Without the descriptors: a look every tenth of a second.
      timespec span{0, 100 * 1000 * 1000};
      signal = sigtimedwait(&set_, nullptr, &span);
      if (signal <= 0) continue;
    }
    if (handOn_ && (signal == SIGINT || signal == SIGTERM)) {
      std::lock_guard lock(mu_);
      handed_ = true;
      changed_.notify_all();
      continue;
    }
    endBy(signal);
  }
}

}  // namespace pelg::cli
