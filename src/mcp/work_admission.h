#pragma once
// The memory that the calls at work hold, measured, against one bound shared by
// every client of the HTTP transports. A request's bytes say little of what its
// work builds (a small derivation or golden test can build hundreds of
// megabytes), so nothing is estimated: each call's work is measured on its
// thread by the allocator's counts (allocator::threadBytes) from its admission
// on, and looked at with its WorkBound's looks at the clock and the stop.
//
// A call is admitted while what the calls at work hold (each at least the
// floor of its kind, or what its address's calls held of late, measured) leaves
// room for it, and its client address has fewer calls
// at work than its window: four at first, twice as many after each of its calls
// that ended within the floor, half as many after each that was ended for room
// (so that a client's burst of heavy calls is not all begun at once, and its
// small ones soon run side by side). Else it waits its turn, the waiting calls
// of each client address taking turns, light ones (a list, a ping) before the
// others, for a while, within a bound on what the waiting calls hold; only
// beyond those is it refused. Once the calls at work come to hold more than the
// bound, the client address whose calls hold the most has its call that holds
// the most ended with an error answer, as a call past its steps is, and so on
// until they fit: that is a call's share, what its client may hold beside the
// others. Light calls have a part of the bound of their own, which the others
// may not take.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/allocator.h"

namespace pelg::mcp {

class WorkAdmission {
 private:
  /// A call at work: its address, kind, floor, and what its work was last measured to hold.
  struct Call {
    std::string Peer;
    bool Light = false;
    int64_t Floor = 0;
    int64_t Reported = 0;
    /// Set, after Reason, once it is to end for room.
    std::atomic<bool> Over{false};
    std::string Reason;
    /// Set with Over when the call alone held more than the calls of its kind may.
    bool Alone = false;
    int64_t held() const { return Reported > Floor ? Reported : Floor; }
  };

 public:
  /// What the calls at work and those waiting may hold.
  struct Limits {
    /// Bytes that the work of the calls at work may hold at once, as measured; at least 1 MiB.
    int64_t Bound = 0;
    /// Bytes that the calls waiting for room may hold at once (each its request,
    /// at least kLeastWaitingBytes); a quarter of the bound when not positive.
    int64_t WaitingBytes = 0;
    /// Calls that may wait at once (each waits on a thread); 512 when 0.
    size_t MostWaiting = 0;
    /// How long a call may wait for room; 60 seconds when not positive.
    std::chrono::milliseconds MostWait{0};
  };
  /// What a waiting call holds at least: its request, and the connection that carries it.
  static constexpr int64_t kLeastWaitingBytes = int64_t{16} << 10;
  /// The window of calls at work of an address not seen before (or forgotten), and the most it grows to.
  static constexpr size_t kFirstWindow = 4;
  static constexpr size_t kMostWindow = 1024;

  /// Why a call was not admitted.
  enum class Refusal {
    None,
    /// The waiting calls hold as much as they may, and the call's address waits with as
    /// much as any: the server cannot take more now.
    Full,
    /// It waited as long as a call may.
    WaitedTooLong,
    /// The server is shutting down, and there was no room for it at once.
    Closing,
    /// Its stop was requested while it waited (its client left).
    GaveUp,
  };

  /// A call's place among the calls at work, given back when the ticket is destroyed. Its
  /// work is measured on the thread that was admitted, and looked at there (look).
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
    /// Why it was not.
    Refusal refusal() const { return refusal_; }
    /// Measures what the call's work holds now, on the admitted thread: "" while it may go
    /// on, else the rest of the reason to end it, after the name of the work ("needs more
    /// memory than the server has room for: ..."), once it or another call holds so much
    /// that the calls at work no longer fit and it is the one to give way. Once given,
    /// the reason stays.
    std::string look();
    /// Whether a look has found that the call is to end (its look gives the reason), without
    /// measuring anew.
    bool over() const { return owner_ != nullptr && call_->Over.load(std::memory_order_acquire); }
    /// Whether the call was ended for room while what it held alone would have fit: the calls
    /// at work together took the room, and it may be carried out again once its turn comes.
    /// Known once a look has found it to end, and after the release.
    bool gaveWay() const { return gaveWay_; }
    /// The most that the call's work has held at a look (or at its release), in bytes;
    /// 0 when nothing counts.
    int64_t most() const { return most_; }
    /// Gives the place back, measuring the work once more.
    void release();

   private:
    friend class WorkAdmission;
    Ticket(WorkAdmission* owner, std::list<Call>::iterator call);
    explicit Ticket(Refusal refusal) : refusal_(refusal) {}
    /// What the work holds now, or the most it held at once where the allocator follows
    /// that, as measured since admission.
    int64_t measured() const;
    WorkAdmission* owner_ = nullptr;
    std::list<Call>::iterator call_;
    allocator::ThreadBytes start_;
    int64_t most_ = 0;
    int64_t reported_ = 0;
    bool gaveWay_ = false;
    Refusal refusal_ = Refusal::None;
  };

  explicit WorkAdmission(Limits limits);
  WorkAdmission(const WorkAdmission&) = delete;
  WorkAdmission& operator=(const WorkAdmission&) = delete;

  /// Admits a call of the client address, whose request holds that many bytes: at once
  /// when it fits and no call of its kind waits, else once room is made and its turn
  /// has come. A light call needs the light floor of room, of the whole bound; another
  /// the floor of a call, of the bound without the part kept for light calls.
  /// Refused (an empty ticket with its refusal) when the waiting room is full, when it
  /// waited as long as a call may, when the server is shutting down and there is no room
  /// at once, or when stop is requested while it waits. When the waiting calls hold as
  /// much as they may, a call of an address that holds less waiting than another takes
  /// the place of that address's last, which is refused.
  Ticket admit(std::string_view peer, size_t requestBytes, bool light, std::stop_token stop);
  /// From now on no call waits: those waiting are refused at once, and a later call is
  /// admitted only when it fits at once.
  void close();

  /// Bytes that the calls at work are taken to hold now (each at least its floor).
  int64_t held() const;
  /// Calls at work now, and calls waiting now.
  size_t atWork() const;
  size_t waiting() const;
  /// The least room a call takes when admitted, before anything is measured: a light one's,
  /// another's (more when its address's calls held more of late).
  int64_t lightFloor() const { return lightFloor_; }
  int64_t floor() const { return floor_; }
  /// The part of the bound that only light calls may take.
  int64_t lightPart() const { return lightPart_; }
  /// The bound of the work of the calls at work.
  int64_t bound() const { return bound_; }

 private:
  struct Waiter {
    std::string_view Peer;
    bool Light = false;
    int64_t Bytes = 0;
    uint64_t Arrival = 0;
    std::list<Call>::iterator Place;  // once admitted
    bool Admitted = false;
    Refusal Refused = Refusal::None;
  };
  /// What is known of an address whose calls are not light: how many may be at work at once,
  /// how many are, and what they held.
  struct Client {
    size_t Window = kFirstWindow;
    size_t AtWork = 0;
    uint64_t LastSeen = 0;
    /// What its calls held of late: the most of the last, averaged with those before it (not
    /// counting one that alone held more than calls may).
    int64_t Typical = 0;
  };
  /// Addresses remembered when none of their calls is at work or waits.
  static constexpr size_t kMostRemembered = 1024;
  /// The waiting calls of one address, each kind in order of arrival.
  struct Queue {
    std::deque<Waiter*> Light;
    std::deque<Waiter*> Other;
    int64_t Bytes = 0;
    bool empty() const { return Light.empty() && Other.empty(); }
  };

  /// Whether a call of the kind that takes that much room fits beside the calls at work now (under mu_).
  bool fits(bool light, int64_t room) const;
  /// The room a call of the address takes when admitted, before its work is measured: a light
  /// one the light floor, another what its address's calls held of late, at least the floor and
  /// at most half of the room of its kind (under mu_).
  int64_t room(std::string_view peer, bool light);
  /// What is known of the address, remembered from now on (under mu_).
  Client& client(std::string_view peer);
  /// Whether the address may have one more call that is not light at work (under mu_).
  bool windowOpen(std::string_view peer);
  /// Enters a call at work (under mu_).
  std::list<Call>::iterator take(std::string_view peer, bool light);
  /// Takes a call's place back (the ticket's release), its work having held that much at most;
  /// whether it had given way for others.
  bool give(std::list<Call>::iterator call, int64_t most);
  /// What a call's work came to hold, told at a look: the calls that give way are settled again.
  void report(Call& call, int64_t most);
  /// Marks the calls that give way while the calls at work hold more than the bound (under mu_).
  void settle();
  /// Admits the waiters that fit, taking turns by address, light ones first (under
  /// mu_); true when one was.
  bool admitWaiting();
  /// Takes the waiter out of the waiting room (under mu_).
  void leave(Waiter& waiter);
  /// Refuses the last waiter of the address that holds the most waiting, when it holds
  /// more than the bytes (under mu_); true when one was.
  bool refuseForLess(int64_t bytes);
  /// Refuses every waiter (under mu_).
  void refuseAll(Refusal refusal);

  const int64_t bound_;
  const int64_t lightPart_;
  const int64_t floor_;
  const int64_t lightFloor_;
  const int64_t reportStep_;
  const int64_t waitingBytes_;
  const size_t mostWaiting_;
  const std::chrono::milliseconds mostWait_;

  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::list<Call> atWork_;  // in order of admission
  int64_t held_ = 0;                // what they are taken to hold, floors included
  std::map<std::string, Queue, std::less<>> queues_;
  std::map<std::string, Client, std::less<>> clients_;
  uint64_t seen_ = 0;
  // The addresses with waiting calls of each kind, in the order their turns come.
  std::deque<std::string> lightTurns_, otherTurns_;
  size_t waitingCount_ = 0;
  int64_t waitingHeld_ = 0;
  uint64_t arrivals_ = 0;
  bool closing_ = false;
};

}  // namespace pelg::mcp
