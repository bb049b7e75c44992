#include "mcp/work_admission.h"

#include <algorithm>
#include <utility>

namespace pelg::mcp {

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kLeastBound = kMiB;
constexpr size_t kDefaultMostWaiting = 512;
constexpr std::chrono::milliseconds kDefaultMostWait = std::chrono::seconds(60);
// Growth of a call's work by less than this since its last report is not told at a look:
// most looks then take no lock.
constexpr int64_t kLeastReportStep = int64_t{64} << 10;

std::string mebibytes(int64_t bytes) { return std::to_string((std::max<int64_t>(bytes, 0) + kMiB - 1) / kMiB) + " MiB"; }

}  // namespace

WorkAdmission::Ticket::Ticket(WorkAdmission* owner, std::list<Call>::iterator call)
    : owner_(owner), call_(call), start_(allocator::threadBytes()) {
  allocator::resetThreadPeak();
}

WorkAdmission::Ticket::Ticket(Ticket&& other) noexcept
    : owner_(other.owner_),
      call_(other.call_),
      start_(other.start_),
      most_(other.most_),
      reported_(other.reported_),
      gaveWay_(other.gaveWay_),
      refusal_(other.refusal_) {
  other.owner_ = nullptr;
}

WorkAdmission::Ticket& WorkAdmission::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = other.owner_;
    call_ = other.call_;
    start_ = other.start_;
    most_ = other.most_;
    reported_ = other.reported_;
    gaveWay_ = other.gaveWay_;
    refusal_ = other.refusal_;
    other.owner_ = nullptr;
  }
  return *this;
}

int64_t WorkAdmission::Ticket::measured() const {
  allocator::ThreadBytes now = allocator::threadBytes();
  // What the thread freed of blocks made before the call counts against what it made since.
  int64_t held = int64_t(now.Allocated - start_.Allocated) - int64_t(now.Freed - start_.Freed);
  // The most it held between two looks, where the allocator follows it.
  return std::max(held, allocator::threadPeak());
}

std::string WorkAdmission::Ticket::look() {
  if (owner_ == nullptr) return {};
  most_ = std::max(most_, measured());
  if (most_ >= reported_ + owner_->reportStep_) {
    reported_ = most_;
    owner_->report(*call_, most_);
  }
  if (!call_->Over.load(std::memory_order_acquire)) return {};
  gaveWay_ = !call_->Alone;
  return call_->Reason;
}

void WorkAdmission::Ticket::release() {
  if (owner_ == nullptr) return;
  most_ = std::max(most_, measured());
  gaveWay_ = owner_->give(call_, most_);
  owner_ = nullptr;
}

WorkAdmission::WorkAdmission(Limits limits)
    : bound_(std::max(limits.Bound, kLeastBound)),
      lightPart_(bound_ / 16),
      floor_(bound_ / 64),
      lightFloor_(bound_ / 1024),
      reportStep_(std::max(kLeastReportStep, floor_ / 16)),
      waitingBytes_(limits.WaitingBytes > 0 ? limits.WaitingBytes : bound_ / 4),
      mostWaiting_(limits.MostWaiting > 0 ? limits.MostWaiting : kDefaultMostWaiting),
      mostWait_(limits.MostWait.count() > 0 ? limits.MostWait : kDefaultMostWait) {}

bool WorkAdmission::fits(bool light, int64_t room) const {
  if (light) return held_ + room <= bound_;
  return held_ + room <= bound_ - lightPart_;
}

int64_t WorkAdmission::room(std::string_view peer, bool light) {
  if (light) return lightFloor_;
  // At most half of the room: an address whose calls are large leaves room for others' beside them.
  return std::clamp(client(peer).Typical, floor_, std::max(floor_, (bound_ - lightPart_) / 2));
}

WorkAdmission::Client& WorkAdmission::client(std::string_view peer) {
  auto found = clients_.find(peer);
  if (found == clients_.end()) {
    // The address seen longest ago with nothing at work and nothing waiting is forgotten.
    if (clients_.size() >= kMostRemembered) {
      auto oldest = clients_.end();
      for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->second.AtWork > 0 || queues_.count(it->first) > 0) continue;
        if (oldest == clients_.end() || it->second.LastSeen < oldest->second.LastSeen) oldest = it;
      }
      if (oldest != clients_.end()) clients_.erase(oldest);
    }
    found = clients_.emplace(std::string(peer), Client{}).first;
  }
  found->second.LastSeen = ++seen_;
  return found->second;
}

bool WorkAdmission::windowOpen(std::string_view peer) {
  Client& known = client(peer);
  return known.AtWork < known.Window;
}

std::list<WorkAdmission::Call>::iterator WorkAdmission::take(std::string_view peer, bool light) {
  if (!light) ++client(peer).AtWork;
  atWork_.emplace_back();
  Call& call = atWork_.back();
  call.Peer = std::string(peer);
  call.Light = light;
  call.Floor = room(peer, light);
  held_ += call.Floor;
  return std::prev(atWork_.end());
}

bool WorkAdmission::give(std::list<Call>::iterator call, int64_t most) {
  std::lock_guard lock(mu_);
  bool gaveWay = call->Over.load(std::memory_order_relaxed) && !call->Alone;
  if (!call->Light) {
    Client& known = client(call->Peer);
    --known.AtWork;
    if (!call->Over.load(std::memory_order_relaxed) && most <= floor_) {
      known.Window = std::min(known.Window * 2, kMostWindow);
    }
    // One that alone held more than calls may tells nothing of what the next would need.
    if (!call->Alone) known.Typical = known.Typical == 0 ? most : (known.Typical + most) / 2;
  }
  held_ -= call->held();
  atWork_.erase(call);
  if (admitWaiting()) changed_.notify_all();
  return gaveWay;
}

void WorkAdmission::report(Call& call, int64_t most) {
  std::lock_guard lock(mu_);
  if (most <= call.Reported) return;
  held_ += std::max(most, call.Floor) - call.held();
  call.Reported = most;
  settle();
}

void WorkAdmission::settle() {
  // While the calls at work hold more than the bound (or those that are not light more than
  // their part of it), the client address whose calls hold the most gives way: its call that
  // holds the most ends (the youngest of those that hold as much), then the next, until they
  // fit. A call that ends still holds its memory until it has; it is not counted to choose the next.
  for (;;) {
    int64_t all = 0, others = 0;
    std::map<std::string_view, int64_t> ofPeer, othersOfPeer;
    for (const Call& call : atWork_) {
      if (call.Over.load(std::memory_order_relaxed)) continue;
      all += call.held();
      ofPeer[call.Peer] += call.held();
      if (call.Light) continue;
      others += call.held();
      othersOfPeer[call.Peer] += call.held();
    }
    int64_t limit = bound_ - lightPart_;
    bool othersOver = others > limit;
    if (!othersOver && all <= bound_) return;
    if (!othersOver) limit = bound_;
    const std::map<std::string_view, int64_t>& among = othersOver ? othersOfPeer : ofPeer;
    auto most = std::max_element(among.begin(), among.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    Call* gives = nullptr;
    for (Call& call : atWork_) {
      if (call.Over.load(std::memory_order_relaxed) || call.Peer != most->first || (othersOver && call.Light)) continue;
      if (gives == nullptr || call.held() >= gives->held()) gives = &call;
    }
    int64_t held = othersOver ? others : all;
    gives->Alone = gives->held() > limit;
    gives->Reason =
        "needs more memory than the server has room for: its work came to hold " + mebibytes(gives->held()) +
        (gives->Alone ? ", more than the " + mebibytes(limit) + " that the work of calls may hold at once"
                               : ", and the work of the calls at work " + mebibytes(held) + ", more than the " +
                                     mebibytes(limit) + " it may hold at once, most of it that of its client's calls; " +
                                     "send it again later");
    gives->Over.store(true, std::memory_order_release);
    if (!gives->Light) {
      Client& known = client(gives->Peer);
      known.Window = std::max<size_t>(1, known.Window / 2);
    }
  }
}

bool WorkAdmission::admitWaiting() {
  bool admitted = false;
  // Light calls first, then the others; within each kind the addresses take turns,
  // each admitting its oldest waiting call of the kind.
  for (bool light : {true, false}) {
    std::deque<std::string>& turns = light ? lightTurns_ : otherTurns_;
    // An address whose window is full lets its turn pass, and keeps its place.
    size_t at = 0;
    while (at < turns.size()) {
      if (!light && !windowOpen(turns[at])) {
        ++at;
        continue;
      }
      // The address whose turn it is waits for its room, and the others of the kind behind it.
      if (!fits(light, room(turns[at], light))) break;
      std::string peer = std::move(turns[at]);
      turns.erase(turns.begin() + std::ptrdiff_t(at));
      auto queue = queues_.find(peer);
      std::deque<Waiter*>& waiters = light ? queue->second.Light : queue->second.Other;
      Waiter& waiter = *waiters.front();
      waiters.pop_front();
      queue->second.Bytes -= waiter.Bytes;
      --waitingCount_;
      waitingHeld_ -= waiter.Bytes;
      if (!waiters.empty()) turns.push_back(peer);
      if (queue->second.empty()) queues_.erase(queue);
      waiter.Place = take(waiter.Peer, waiter.Light);
      waiter.Admitted = true;
      admitted = true;
    }
    // A light call that does not fit leaves no room for another either.
    if (!turns.empty() && light) break;
  }
  return admitted;
}

void WorkAdmission::leave(Waiter& waiter) {
  auto queue = queues_.find(waiter.Peer);
  if (queue == queues_.end()) return;
  std::deque<Waiter*>& waiters = waiter.Light ? queue->second.Light : queue->second.Other;
  auto found = std::find(waiters.begin(), waiters.end(), &waiter);
  if (found == waiters.end()) return;
  waiters.erase(found);
  queue->second.Bytes -= waiter.Bytes;
  --waitingCount_;
  waitingHeld_ -= waiter.Bytes;
  if (waiters.empty()) {
    std::deque<std::string>& turns = waiter.Light ? lightTurns_ : otherTurns_;
    turns.erase(std::find(turns.begin(), turns.end(), waiter.Peer));
  }
  if (queue->second.empty()) queues_.erase(queue);
}

bool WorkAdmission::refuseForLess(int64_t bytes) {
  auto most = std::max_element(queues_.begin(), queues_.end(),
                               [](const auto& a, const auto& b) { return a.second.Bytes < b.second.Bytes; });
  if (most == queues_.end() || most->second.Bytes <= bytes) return false;
  // Its last to arrive, of either kind.
  Queue& queue = most->second;
  Waiter* last = nullptr;
  for (std::deque<Waiter*>* waiters : {&queue.Light, &queue.Other}) {
    if (!waiters->empty() && (last == nullptr || waiters->back()->Arrival > last->Arrival)) last = waiters->back();
  }
  last->Refused = Refusal::Full;
  leave(*last);
  changed_.notify_all();
  return true;
}

void WorkAdmission::refuseAll(Refusal refusal) {
  for (auto& [peer, queue] : queues_) {
    for (std::deque<Waiter*>* waiters : {&queue.Light, &queue.Other}) {
      for (Waiter* waiter : *waiters) waiter->Refused = refusal;
    }
  }
  queues_.clear();
  lightTurns_.clear();
  otherTurns_.clear();
  waitingCount_ = 0;
  waitingHeld_ = 0;
  changed_.notify_all();
}

WorkAdmission::Ticket WorkAdmission::admit(std::string_view peer, size_t requestBytes, bool light,
                                           std::stop_token stop) {
  std::unique_lock lock(mu_);
  // A call passes no waiting call of its kind, nor a light one.
  bool turnsWait = !lightTurns_.empty() || (!light && !otherTurns_.empty());
  if (!turnsWait && fits(light, room(peer, light)) && (light || windowOpen(peer))) return Ticket(this, take(peer, light));
  if (closing_) return Ticket(Refusal::Closing);

  Waiter waiter;
  waiter.Peer = peer;
  waiter.Light = light;
  waiter.Bytes = std::max<int64_t>(kLeastWaitingBytes, int64_t(std::min<size_t>(requestBytes, size_t(INT64_MAX / 4))));
  waiter.Arrival = ++arrivals_;
  auto queue = queues_.find(peer);
  int64_t ofPeer = (queue == queues_.end() ? 0 : queue->second.Bytes) + waiter.Bytes;
  // A full waiting room is no address's to keep: the calls of the addresses that hold the
  // most of it give way to one of an address that holds less.
  while (waitingHeld_ + waiter.Bytes > waitingBytes_ || waitingCount_ + 1 > mostWaiting_) {
    if (!refuseForLess(ofPeer)) return Ticket(Refusal::Full);
  }
  queue = queues_.find(peer);
  if (queue == queues_.end()) queue = queues_.emplace(std::string(peer), Queue{}).first;
  std::deque<Waiter*>& waiters = light ? queue->second.Light : queue->second.Other;
  if (waiters.empty()) (light ? lightTurns_ : otherTurns_).push_back(std::string(peer));
  waiters.push_back(&waiter);
  queue->second.Bytes += waiter.Bytes;
  ++waitingCount_;
  waitingHeld_ += waiter.Bytes;
  // Room there is, when the calls before it wait for their addresses' windows.
  if (admitWaiting()) changed_.notify_all();

  auto until = std::chrono::steady_clock::now() + mostWait_;
  changed_.wait_until(lock, stop, until, [&] { return waiter.Admitted || waiter.Refused != Refusal::None; });
  if (waiter.Admitted) return Ticket(this, waiter.Place);
  if (waiter.Refused != Refusal::None) return Ticket(waiter.Refused);
  leave(waiter);
  return Ticket(stop.stop_requested() ? Refusal::GaveUp : Refusal::WaitedTooLong);
}

void WorkAdmission::close() {
  std::lock_guard lock(mu_);
  closing_ = true;
  refuseAll(Refusal::Closing);
}

int64_t WorkAdmission::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

size_t WorkAdmission::atWork() const {
  std::lock_guard lock(mu_);
  return atWork_.size();
}

size_t WorkAdmission::waiting() const {
  std::lock_guard lock(mu_);
  return waitingCount_;
}

}  // namespace pelg::mcp
