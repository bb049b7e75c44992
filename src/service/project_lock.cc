#include "service/project_lock.h"

namespace pelg::service {

bool ProjectLock::acquire(Access access, const std::function<bool()>& giveUp, std::chrono::milliseconds lookEvery) {
  std::unique_lock hold(mu_);
  // A waiting writer stays counted across its looks at giveUp, so no reader slips in between.
  if (access == Access::Write) ++writersWaiting_;
  bool taken = true;
  while (!changed_.wait_for(hold, lookEvery, [&] { return freeFor(access); })) {
    if (giveUp()) {
      taken = false;
      break;
    }
  }
  if (access == Access::Write) {
    --writersWaiting_;
    if (!taken) changed_.notify_all();  // the readers it held back may go
  }
  if (!taken) return false;
  if (access == Access::Write) {
    writing_ = true;
  } else {
    ++readers_;
  }
  return true;
}

void ProjectLock::release(Access access) {
  {
    std::lock_guard hold(mu_);
    if (access == Access::Write) {
      writing_ = false;
    } else {
      --readers_;
    }
  }
  changed_.notify_all();
}

bool ProjectLock::try_lock() {
  std::lock_guard hold(mu_);
  if (!freeFor(Access::Write)) return false;
  writing_ = true;
  return true;
}

bool ProjectLock::try_lock_shared() {
  std::lock_guard hold(mu_);
  if (!freeFor(Access::Read)) return false;
  ++readers_;
  return true;
}

}  // namespace pelg::service
