#include "platform/ending_signals.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <iterator>

namespace pelg::signals {

namespace {

// What the handler reads: fixed tables of lock-free atomics, written before
// or while it may run, never allocated.
std::atomic<CleanupFunction> cleanups[kCleanups];
std::atomic<Receiver> receiver{nullptr};
// Set by the handler before its first cleanup (see signalled).
std::atomic<bool> arrived{false};
static_assert(std::atomic<CleanupFunction>::is_always_lock_free && std::atomic<Receiver>::is_always_lock_free,
              "the signal handler reads them");

// What each ending signal did before watch put the handler in its place,
// written before the handler is installed for it.
struct sigaction previous[std::size(kEnding)];

void runCleanup(Cleanup which) noexcept {
  if (CleanupFunction cleanup = cleanups[static_cast<int>(which)].load()) cleanup();
}

// Only async-signal-safe calls: the cleanups, then the signal is handed on, or
// the handler found in place is called, or the signal ends the process.
void onEndingSignal(int signal, siginfo_t* info, void* context) {
  int saved = errno;
  arrived.store(true);
  if (Receiver hand = receiver.load()) {
    runCleanup(Cleanup::RunningPrograms);
    hand(signal);
    errno = saved;
    return;
  }
  runCleanups();
  for (size_t i = 0; i < std::size(kEnding); ++i) {
    if (kEnding[i] != signal) continue;
    const struct sigaction& before = previous[i];
    if ((before.sa_flags & SA_SIGINFO) != 0) {
      before.sa_sigaction(signal, info, context);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
      before.sa_handler(signal);
    } else {
      endBy(signal);
    }
  }
  errno = saved;
}

}  // namespace

void setCleanup(Cleanup which, CleanupFunction cleanup) { cleanups[static_cast<int>(which)].store(cleanup); }

void watch() {
  static const bool watching = [] {
    for (size_t i = 0; i < std::size(kEnding); ++i) {
      struct sigaction current {};
      if (::sigaction(kEnding[i], nullptr, &current) != 0) continue;
      if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) continue;
      previous[i] = current;
      struct sigaction handler {};
      handler.sa_sigaction = onEndingSignal;
      sigemptyset(&handler.sa_mask);
      handler.sa_flags = SA_SIGINFO | SA_RESTART;
      (void)::sigaction(kEnding[i], &handler, nullptr);
    }
    return true;
  }();
  (void)watching;
}

bool signalled() noexcept { return arrived.load(); }

void handOn(Receiver to) { receiver.store(to); }

void runCleanups() noexcept {
  for (int i = 0; i < kCleanups; ++i) runCleanup(static_cast<Cleanup>(i));
}

void endBy(int signal) noexcept {
  if (signal == SIGQUIT) {
    struct rlimit none {};
    (void)::setrlimit(RLIMIT_CORE, &none);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  (void)::sigaction(signal, &fallback, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  (void)::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  (void)::raise(signal);
  ::_exit(128 + signal);
}

Blocked::Blocked() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal : kEnding) sigaddset(&ending, signal);
  (void)::pthread_sigmask(SIG_BLOCK, &ending, &before_);
}

Blocked::~Blocked() { (void)::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace pelg::signals
