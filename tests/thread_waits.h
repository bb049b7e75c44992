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
#include <utility>
#include <thread>

namespace pelg::test_support {

/// The calling thread's id, as /proc names it.
inline pid_t currentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

/// The system call the thread is inside now (one of SYS_...) and its first argument (a
/// futex's word, a descriptor); nothing while it runs.
inline std::optional<std::pair<long, std::uintptr_t>> systemCall(pid_t thread) {
  // Holds "running" while the thread runs, else the call's number and arguments.
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long call = -1;
  std::string argument;
  if (!(in >> call >> argument)) return std::nullopt;
  return std::pair{call, static_cast<std::uintptr_t>(std::stoull(argument, nullptr, 16))};
}

/// Whether the thread is inside system call `number` now (one of SYS_...).
inline bool waitsIn(pid_t thread, long number) {
  auto call = systemCall(thread);
  return call && call->first == number;
}

/// Whether the thread waits to take the lock (a mutex or a shared mutex, contended, so in
/// the kernel on one of the words the lock is made of).
template <class Lock>
bool waitsFor(pid_t thread, Lock& lock) {
  auto call = systemCall(thread);
  auto begin = reinterpret_cast<std::uintptr_t>(&lock);
  return call && call->first == SYS_futex && call->second >= begin && call->second < begin + sizeof(Lock);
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
