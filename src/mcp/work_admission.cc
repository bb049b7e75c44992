#include "mcp/work_admission.h"

#include <algorithm>

namespace pelg::mcp {

WorkAdmission::Ticket::Ticket(Ticket&& other) noexcept
    : owner_(other.owner_), peer_(std::move(other.peer_)), share_(other.share_) {
  other.owner_ = nullptr;
}

WorkAdmission::Ticket& WorkAdmission::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = other.owner_;
    peer_ = std::move(other.peer_);
    share_ = other.share_;
    other.owner_ = nullptr;
  }
  return *this;
}

void WorkAdmission::Ticket::release() {
  if (owner_ == nullptr) return;
  owner_->give(peer_, share_);
  owner_ = nullptr;
}

WorkAdmission::WorkAdmission(int64_t bound) {
  bound = std::max<int64_t>(bound, 64);
  small_.Size = bound / 8;
  large_.Size = bound - small_.Size;
  floor_ = std::max<int64_t>(1, bound / kMostAtWork);
  heavy_ = bound / 16;
}

WorkAdmission::Share WorkAdmission::shareOf(size_t requestBytes) const {
  // Held below the bound's scale: a request of any size has a share that can be held.
  int64_t bytes = floor_ + int64_t(std::min<size_t>(requestBytes, size_t(INT64_MAX / 2 / kWorkPerRequestByte))) *
                               kWorkPerRequestByte;
  if (bytes <= small_.Size / 8) return Share{true, bytes};
  return Share{false, std::min(bytes, large_.Size)};
}

void WorkAdmission::take(std::string_view peer, Share share) {
  Part& in = part(share);
  in.Held += share.Bytes;
  auto found = in.PerPeer.find(peer);
  if (found == in.PerPeer.end()) found = in.PerPeer.emplace(std::string(peer), 0).first;
  found->second += share.Bytes;
  ++atWork_;
}

void WorkAdmission::give(const std::string& peer, Share share) {
  std::lock_guard lock(mu_);
  Part& in = part(share);
  in.Held -= share.Bytes;
  if (auto found = in.PerPeer.find(peer); found != in.PerPeer.end()) {
    found->second -= share.Bytes;
    if (found->second <= 0) in.PerPeer.erase(found);
  }
  --atWork_;
  if (admitWaiting()) changed_.notify_all();
}

bool WorkAdmission::othersWait(const Waiter& waiter) const {
  return std::any_of(waiting_.begin(), waiting_.end(), [&waiter](const Waiter* other) {
    return other->Wanted.Small == waiter.Wanted.Small && other->Peer != waiter.Peer;
  });
}

bool WorkAdmission::admitWaiting() {
  bool admitted = false;
  // A waiter that does not fit holds back those of its lane behind it, so that a
  // large call is not passed for ever by smaller ones. One whose address holds
  // half its lane already lets the others' calls pass (it goes on alone).
  bool blocked[2] = {false, false};
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    Waiter& waiter = **it;
    Part& in = part(waiter.Wanted);
    bool& laneBlocked = blocked[waiter.Wanted.Small ? 0 : 1];
    auto own = in.PerPeer.find(waiter.Peer);
    int64_t held = own == in.PerPeer.end() ? 0 : own->second;
    if (laneBlocked || (held > 0 && held + waiter.Wanted.Bytes > in.Size / 2 && othersWait(waiter))) {
      ++it;
      continue;
    }
    if (in.Held + waiter.Wanted.Bytes > in.Size) {
      laneBlocked = true;
      ++it;
      continue;
    }
    take(waiter.Peer, waiter.Wanted);
    waiter.Admitted = true;
    admitted = true;
    it = waiting_.erase(it);
  }
  return admitted;
}

WorkAdmission::Ticket WorkAdmission::admit(std::string_view peer, size_t requestBytes, std::stop_token stop) {
  Waiter waiter{peer, shareOf(requestBytes)};
  std::unique_lock lock(mu_);
  waiting_.push_back(&waiter);
  auto self = std::prev(waiting_.end());
  // An arrival makes no room: only the newcomer itself may be admitted here.
  admitWaiting();
  if (waiter.Admitted) return Ticket(this, std::string(peer), waiter.Wanted);
  auto waits = waitingPerPeer_.find(peer);
  size_t ofPeer = waits == waitingPerPeer_.end() ? 0 : waits->second;
  // A full waiting room is no address's to keep: the calls of a few addresses
  // that fill it give way to one of an address that waits with fewer.
  if (ofPeer >= kMostWaitingPerAddress || (waiting_.size() > kMostWaiting && !refuseForFewer(ofPeer + 1))) {
    waiting_.erase(self);
    return Ticket();
  }
  if (waits == waitingPerPeer_.end()) waits = waitingPerPeer_.emplace(std::string(peer), 0).first;
  ++waits->second;
  changed_.wait(lock, stop, [&] { return waiter.Admitted || waiter.Refused; });
  if (--waits->second == 0) waitingPerPeer_.erase(waits);
  if (waiter.Admitted) return Ticket(this, std::string(peer), waiter.Wanted);
  if (waiter.Refused) return Ticket();  // its place taken, and it is out of the room already
  // Given up: a waiter it held back may fit now.
  waiting_.erase(self);
  if (admitWaiting()) changed_.notify_all();
  return Ticket();
}

bool WorkAdmission::refuseForFewer(size_t waitingOfPeer) {
  auto most = std::max_element(waitingPerPeer_.begin(), waitingPerPeer_.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  if (most == waitingPerPeer_.end() || most->second <= waitingOfPeer) return false;
  for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
    Waiter& last = **it;
    if (last.Peer != most->first || last.Admitted || last.Refused) continue;
    last.Refused = true;
    waiting_.erase(std::next(it).base());
    changed_.notify_all();
    return true;
  }
  return false;
}

size_t WorkAdmission::atWork() const {
  std::lock_guard lock(mu_);
  return atWork_;
}

size_t WorkAdmission::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

}  // namespace pelg::mcp
