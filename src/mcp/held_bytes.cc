/*
 * Tracks bytes that several HeldBytes holders take from one shared atomic total against a common
 * bound. add reserves with a compare-and-swap loop and refuses past the bound. force adds whatever
 * the total, and drop gives back at most what this holder holds. The destructor and move
 * assignment release whatever remains. raiseHighest records the peak total reached, and fairShare
 * splits a bound evenly among competing wants.
 */
#include "mcp/held_bytes.h"

#include <algorithm>

namespace pelg::mcp {

// The moved-from holder is left holding 0, so its destructor gives nothing back twice.
HeldBytes::HeldBytes(HeldBytes&& other) noexcept
    : total_(other.total_), most_(other.most_), highest_(other.highest_), held_(other.held_.exchange(0)) {}

HeldBytes& HeldBytes::operator=(HeldBytes&& other) noexcept {
  if (this != &other) {
    release();
    total_ = other.total_;
    most_ = other.most_;
    highest_ = other.highest_;
    held_ = other.held_.exchange(0);
  }
  return *this;
}

bool HeldBytes::add(size_t bytes, int64_t keptBack) {
  if (total_ == nullptr) return true;
  // Capping at INT64_MAX/2 keeps now + more from passing INT64_MAX for any total below that cap.
  int64_t more = int64_t(std::min<size_t>(bytes, size_t(INT64_MAX / 2)));
  int64_t most = most_ - std::max<int64_t>(0, keptBack);
  int64_t now = total_->load();
  if (more == 0) return now < most;
  do {
    // On a failed exchange, now is reloaded with the current total and the bound is checked again.
    if (now + more > most) return false;
  } while (!total_->compare_exchange_weak(now, now + more));
  held_ += size_t(more);
  raiseHighest(now + more);
  return true;
}

void HeldBytes::force(size_t bytes) {
  if (total_ == nullptr) return;
  int64_t reached = total_->fetch_add(int64_t(bytes)) + int64_t(bytes);
  held_ += bytes;
  raiseHighest(reached);
}

void HeldBytes::drop(size_t bytes) {
  bytes = std::min(bytes, held_.load());
  if (total_ == nullptr || bytes == 0) return;
  *total_ -= int64_t(bytes);
  held_ -= bytes;
}

HeldBytes HeldBytes::sibling() const {
  if (total_ == nullptr) return HeldBytes();
  return HeldBytes(*total_, most_, highest_);
}

void HeldBytes::raiseHighest(int64_t reached) {
  if (highest_ == nullptr) return;
  int64_t highest = highest_->load();
  while (reached > highest && !highest_->compare_exchange_weak(highest, reached)) {
  }
}

// Example: wanted {10, 50, 50}, bound 90. The first gets 10 (≤ 90/3), leaving 80; the next wants
// 50 > 80/2, so the share is 40.
int64_t fairShare(std::vector<int64_t> wanted, int64_t bound) {
  std::sort(wanted.begin(), wanted.end());
  int64_t left = std::max<int64_t>(bound, 0);
  for (size_t i = 0; i < wanted.size(); ++i) {
    int64_t others = int64_t(wanted.size() - i);
    int64_t want = std::max<int64_t>(wanted[i], 0);
    // Each of the rest wants at least as much: all of them beyond an even share of what is left.
    if (want > left / others) return left / others;
    left -= want;
  }
  return INT64_MAX;
}

}  // namespace pelg::mcp
