// Room in flight: when bytes of a request or of an answer being built do not
// fit the HTTP server's bound, what other connections hold is closed for them
// (shedFor), and the memory of a fall from a peak is given back.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>

#include "mcp/held_bytes.h"
#include "mcp/http_connection.h"
#include "mcp/http_server_impl.h"

namespace pelg::mcp {

void Connection::shed() {
  if (shedAsked_.exchange(true)) return;
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->phase_ == Phase::Head || self->phase_ == Phase::Body) {
      self->shed_ = true;
      error_code ignored;
      self->stream_.socket().cancel(ignored);
      return;
    }
    if (self->phase_ == Phase::Posting) {
      // The post gives its answer up (queueWaiting) and is answered 503.
      self->shed_ = true;
      self->wakeTimer_.cancel();
      return;
    }
    if (self->answeringSince_ > 0) {
      // An answer that its client does not take: the write fails, and the connection
      // ends with a reset, which also drops what the system still holds to send.
      error_code ignored;
      self->stream_.socket().set_option(asio::socket_base::linger(true, 0), ignored);
      self->stream_.close();
      return;
    }
    self->shedAsked_ = false;
  });
}

Shedding HTTPServer::Impl::shedFor(const Connection* requester, std::string_view peer, int64_t since, size_t holds,
                                   size_t more) {
  Shedding shedding;
  std::vector<std::shared_ptr<Connection>> victims;
  {
    std::lock_guard lock(Mu);
    int64_t now = clockTicks();
    struct Holder {
      Connection* Raw;
      std::weak_ptr<Connection> Weak;
      int64_t Since;  // when its unfinished request began, or its answer began to be written
      bool Unfinished;
      bool Stalled;
    };
    std::vector<Holder> holders;
    std::map<std::string_view, int64_t> perPeer;
    int64_t attributed = 0;
    for (const auto& [raw, weak] : Live) {
      int64_t held = int64_t(raw->heldNow());
      if (held == 0) continue;
      perPeer[raw->peer()] += held;
      attributed += held;
      if (raw == requester) continue;
      int64_t began = raw->unfinishedSince();
      int64_t answering = raw->answeringSince();
      if (began > 0) {
        holders.push_back({raw, weak, began, true, raw->stalled(now)});
      } else if (answering > 0) {
        holders.push_back({raw, weak, answering, false, raw->stalled(now)});
      }
    }
    // The share is of what the connections hold between them, and the asker's
    // answer: the other answers being built and the events waiting on queues are nobody's here.
    int64_t beside = int64_t(std::min<size_t>(holds, size_t(MaxInFlight)));
    attributed += beside;
    int64_t wanted = perPeer[peer] + beside + int64_t(std::min<size_t>(more, size_t(MaxInFlight)));
    std::vector<int64_t> wants;
    for (const auto& [address, held] : perPeer) wants.push_back(address == peer ? wanted : held);
    int64_t share = fairShare(std::move(wants), MaxInFlight - std::max<int64_t>(0, InFlight.load() - attributed));
    bool within = wanted <= share;
    // (making progress, - its address's bytes, since, it) of each that may be closed
    std::vector<std::tuple<bool, int64_t, int64_t, Connection*, const std::weak_ptr<Connection>*>> closable;
    for (const Holder& holder : holders) {
      int64_t its = perPeer[holder.Raw->peer()];
      bool same = holder.Raw->peer() == peer;
      bool beyond = its > share;
      bool may = false;
      if (holder.Unfinished) {
        bool older = since > 0 && holder.Since < since;
        // A request of another address within its share that arrives at a reasonable
        // rate is not the newer one's to close.
        bool progressing = !holder.Stalled && !same && !beyond;
        may = (within && beyond) || (older && !progressing && (within || same || beyond));
      } else if (within || same || beyond) {
        // An answer whose client takes it is never closed: it ends by itself, or stalls.
        may = holder.Stalled;
        shedding.Awaiting = shedding.Awaiting || !holder.Stalled;
      }
      if (may) closable.emplace_back(!holder.Stalled, -its, holder.Since, holder.Raw, &holder.Weak);
    }
    std::sort(closable.begin(), closable.end(), [](const auto& a, const auto& b) {
      return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<3>(a)) <
             std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b), std::get<3>(b));
    });
    int64_t shortfall = std::max<int64_t>(1, InFlight.load() + int64_t(more) - MaxInFlight);
    int64_t found = 0;
    for (const auto& [progressing, heaviest, began, raw, weak] : closable) {
      if (found >= shortfall) break;
      found += int64_t(raw->heldNow());
      // The reference is released outside the lock (the destructor takes it).
      if (auto victim = weak->lock()) victims.push_back(std::move(victim));
    }
  }
  shedding.Closed = !victims.empty();
  for (auto& victim : victims) victim->shed();
  victims.clear();
  return shedding;
}

bool HTTPServer::Impl::roomForAnswer(std::string_view peer, size_t holds, size_t bytes,
                                     const std::function<bool()>& fits) {
  for (Clock::time_point until = Clock::now() + kRoomWait; Clock::now() < until;) {
    Shedding shedding = shedFor(nullptr, peer, 0, holds, std::max<size_t>(bytes, 1));
    if (!shedding.Closed && !shedding.Awaiting) return false;
    std::this_thread::sleep_for(kShedPause);
    if (fits()) return true;
  }
  return false;
}

size_t HTTPServer::Impl::unreadAnswers() const {
  std::lock_guard lock(Mu);
  int64_t now = clockTicks();
  size_t unread = 0;
  for (const auto& [raw, weak] : Live) {
    if (raw->answeringSince() > 0 && raw->stalled(now)) ++unread;
  }
  return unread;
}

bool HTTPServer::Impl::streamUnread(const EventQueue* queue) const {
  auto writer = Streams.find(queue);
  return writer != Streams.end() && writer->second->answeringSince() > 0 && writer->second->stalled(clockTicks());
}

void HTTPServer::Impl::claim(const Connection* claimer, int64_t bytes, int64_t level) {
  std::lock_guard lock(ClaimMu);
  if (bytes > 0) {
    Claims[claimer] = {bytes, level};
  } else {
    Claims.erase(claimer);
  }
  int64_t claimed = 0, least = INT64_MAX;
  for (const auto& [who, claim] : Claims) {
    claimed += claim.first;
    least = std::min(least, claim.second);
  }
  // The level first: a hold that sees the bytes claimed sees the level they were claimed at.
  ClaimLevel = least;
  Claimed = claimed;
}

std::shared_ptr<std::atomic<int64_t>> HTTPServer::Impl::heldOf(const std::string& peer) {
  std::lock_guard lock(Mu);
  // The addresses of connections gone are let go once they outnumber those open.
  if (HeldByAddress.size() > 2 * Live.size() + 64) {
    std::erase_if(HeldByAddress, [](const auto& address) { return address.second.expired(); });
  }
  std::shared_ptr<std::atomic<int64_t>> held = HeldByAddress[peer].lock();
  if (!held) {
    held = std::make_shared<std::atomic<int64_t>>(0);
    HeldByAddress[peer] = held;
  }
  return held;
}

void HTTPServer::Impl::returnMemoryAfterFall() {
  int64_t peak = PeakInFlight.load();
  int64_t now = InFlight.load();
  if (peak < int64_t(kReturnMemoryAfterBytes) || now > peak / 4) return;
  // One of the connections that see the fall gives the memory back.
  if (!PeakInFlight.compare_exchange_strong(peak, now)) return;
  Server& server = Routes.server();
  if (server.ReturnMemory) server.ReturnMemory();
}

}  // namespace pelg::mcp
