#pragma once
// The lock of a local project: tool calls that only read share it, a call that
// writes holds it alone. A writer that waits goes before every reader that comes
// after it, so a steady stream of readers cannot keep it waiting.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace pelg::service {

/// How a local call holds the project's lock.
enum class Access : unsigned char { Read, Write };

class ProjectLock {
 public:
  /// Takes the lock for the access, looking at `giveUp` every `lookEvery` while it waits;
  /// false (the lock not taken) once it says to give up.
  bool acquire(Access access, const std::function<bool()>& giveUp,
               std::chrono::milliseconds lookEvery = std::chrono::milliseconds(50));
  /// Gives back what acquire took for the access.
  void release(Access access);

  // The standard forms, for holding it from outside a call.
  void lock() { acquire(Access::Write, [] { return false; }); }
  void unlock() { release(Access::Write); }
  bool try_lock();
  void lock_shared() { acquire(Access::Read, [] { return false; }); }
  void unlock_shared() { release(Access::Read); }
  /// False while a writer holds the lock or waits for it.
  bool try_lock_shared();

 private:
  bool freeFor(Access access) const {
    return !writing_ && (access == Access::Write ? readers_ == 0 : writersWaiting_ == 0);
  }

  std::mutex mu_;
  std::condition_variable changed_;
  int readers_ = 0;
  int writersWaiting_ = 0;
  bool writing_ = false;
};

}  // namespace pelg::service
