#pragma once
// The memory that the calls at work build, held by estimate against one bound
// shared by every client of the HTTP transports. A request's bytes say little
// of what its work holds: a ruleset's documents, its golden tests' data and the
// values evaluated from them come to tens of times the request. Each call
// reserves an estimate of that from when its work begins until it ends; a call
// that finds no room waits for it, a few a client, or is refused.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

namespace pelg::mcp {

class WorkAdmission {
 public:
  /// What the work of a call is taken to hold for each byte of its request: the
  /// most measured, rounded up. A derivation of a schema of many constrained
  /// properties holds about 420 times its request (its answer of 45 times included),
  /// a check of a golden test of a long list about 90 times, most others less.
  static constexpr int64_t kWorkPerRequestByte = 448;
  /// Every call takes at least this share of the bound (1 MiB of the default
  /// 256 MiB): at most that many calls are at work at once, however small.
  static constexpr int64_t kMostAtWork = 256;
  /// Calls that wait for room at once, in all and of one client address; a call
  /// beyond them is refused.
  static constexpr size_t kMostWaiting = 64;
  static constexpr size_t kMostWaitingPerAddress = 16;

  /// What a call reserves, and of which part of the bound. Small calls (guides,
  /// lists, a short check) have an eighth of the bound to themselves, so that they
  /// pass while large calls wait; large calls have the rest, which small ones
  /// never take from them.
  struct Share {
    bool Small = true;
    int64_t Bytes = 0;
  };

  /// A call's share of the bound, given back when the ticket is destroyed; a
  /// refused ticket holds nothing.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { release(); }
    /// Whether the call was admitted.
    explicit operator bool() const { return owner_ != nullptr; }
    /// Whether the call holds a sixteenth of the bound or more.
    bool heavy() const { return owner_ != nullptr && share_.Bytes >= owner_->heavy_; }
    void release();

   private:
    friend class WorkAdmission;
    Ticket(WorkAdmission* owner, std::string peer, Share share)
        : owner_(owner), peer_(std::move(peer)), share_(share) {}
    WorkAdmission* owner_ = nullptr;
    std::string peer_;
    Share share_;
  };

  /// Bytes that the calls at work may hold at once, by estimate; at least 64.
  explicit WorkAdmission(int64_t bound);
  WorkAdmission(const WorkAdmission&) = delete;
  WorkAdmission& operator=(const WorkAdmission&) = delete;

  /// The share of a call whose request has that many bytes: a small one's, or a
  /// large one's (never more than the large calls' part, so that it can run alone).
  Share shareOf(size_t requestBytes) const;
  /// Admits a call of the client address (its share of shareOf): at once when it
  /// fits beside the calls of its lane at work, else when room is made, after the
  /// calls of its lane that waited before it. A further call of an address whose
  /// calls at work would hold more than half their lane with it waits while calls
  /// of other addresses wait, and they pass it.
  /// Refused (an empty ticket) when as many calls of its address wait as may, or
  /// when stop is requested while it waits. When as many calls wait as may in
  /// all, a call of an address with fewer waiting than another takes the place of
  /// that address's last, which is refused; else the call itself is.
  Ticket admit(std::string_view peer, size_t requestBytes, std::stop_token stop);
  /// What a heavy call holds or builds (a sixteenth of the bound): its freed memory is
  /// given back to the system once it ends.
  int64_t heavyBytes() const { return heavy_; }
  /// Calls at work now, and calls waiting now.
  size_t atWork() const;
  size_t waiting() const;

 private:
  struct Part {
    int64_t Size = 0;
    int64_t Held = 0;
    std::map<std::string, int64_t, std::less<>> PerPeer;
  };
  struct Waiter {
    std::string_view Peer;
    Share Wanted;
    bool Admitted = false;
    bool Refused = false;  // taken out of the waiting room for an address that waits with fewer
  };
  Part& part(const Share& share) { return share.Small ? small_ : large_; }
  void take(std::string_view peer, Share share);
  void give(const std::string& peer, Share share);
  /// Admits the waiters that fit, in order (under mu_); true when one was.
  bool admitWaiting();
  /// Whether a call of another address waits for the waiter's lane.
  bool othersWait(const Waiter& waiter) const;
  /// Refuses the last waiter of the address with the most waiting when it has
  /// more than waitingOfPeer (under mu_); true when one was.
  bool refuseForFewer(size_t waitingOfPeer);

  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  Part small_, large_;
  int64_t floor_ = 0;
  int64_t heavy_ = 0;
  size_t atWork_ = 0;
  std::list<Waiter*> waiting_;  // in order of arrival
  std::map<std::string, size_t, std::less<>> waitingPerPeer_;
};

}  // namespace pelg::mcp
