#pragma once
// What another thread of this process is waiting in, read from /proc: lets a
// test wait until a thread really waits (for a mutex, a file lock) instead of
// sleeping and hoping it got there in time.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace pelg::test_support {

/// The calling thread's id, as /proc names it.
inline pid_t currentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

/// Whether the thread is inside system call `number` now (one of SYS_...), and
/// when `firstArgument` is given, called with it (a futex's word, a descriptor).
inline bool waitsIn(pid_t thread, long number, std::optional<std::uintptr_t> firstArgument = std::nullopt) {
  // Holds "running" while the thread runs, else the call's number and arguments.
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long call = -1;
  if (!(in >> call) || call != number) return false;
  if (!firstArgument) return true;
  std::string argument;
  if (!(in >> argument)) return false;
  return std::stoull(argument, nullptr, 16) == *firstArgument;
}

/// Whether the thread waits to take the mutex (contended, so in the kernel on its word).
template <class Mutex>
bool waitsFor(pid_t thread, Mutex& mutex) {
  return waitsIn(thread, SYS_futex, reinterpret_cast<std::uintptr_t>(mutex.native_handle()));
}

/// Waits until `done()` holds, looking again every millisecond, for at most the limit.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace pelg::test_support
