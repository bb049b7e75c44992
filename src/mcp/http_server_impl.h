#pragma once
// What the files of the HTTP server share (all of them include Asio): the
// server's state behind HTTPServer (HTTPServer::Impl), the deadlines and the
// bounds of its connections. Its connections are in http_connection.h.
//
// Threads: one coroutine per connection on a strand of its own and one that
// accepts on another, over two to four I/O threads. Open connections are bounded
// below the process's descriptor limit (an eighth of it and 64 more, at most
// half, are left for the rest): at the bound the connection that has waited the
// longest (idle, or on the rest of a head or a body) closes for a new one, and
// with none waiting the new one is answered 503 at once. The protocol core runs
// on an elastic worker pool (worker_pool.h); a poster waiting for room on a
// stream waits in its coroutine and holds no thread. An exception while one
// connection is served ends that connection only; one caught on a pool thread or
// the I/O loop is logged as a "panicked" line (panic_log.h). At the shutdown's
// deadline the requests still at work are answered 503 and their work is left
// running. Only the server's own files and http_bytes.cc include Beast and Asio;
// every socket they open is close-on-exec; routing, checks and event queues use
// no library. The stream table has one mutex and each event stream a bounded
// queue. GCC 12 miscompiles some coroutine code (lambdas that copy a coroutine's
// locals, a stop_token held in the frame): closures are built outside the
// coroutines, and no stop_token lives in a frame.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "mcp/http_options.h"
#include "mcp/http_routes.h"
#include "mcp/http_server.h"
#include "mcp/panic_log.h"
#include "mcp/server.h"
#include "mcp/worker_pool.h"
#include "platform/result.h"

namespace pelg::mcp {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

/// Awaits an operation for its error and result, throwing nothing.
inline constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
// Most bytes read and dropped after the last answer of a connection.
inline constexpr size_t kDrainLimit = 1 << 20;
inline constexpr size_t kReadSize = 16384;
// How long, looking again every few milliseconds, bytes that do not fit in
// flight look for room made by closing what other connections hold: long
// enough for an answer left unread to be seen stalled (kUnreadAfter).
inline constexpr auto kRoomWait = kUnreadAfter + std::chrono::seconds(1);
inline constexpr auto kShedPause = std::chrono::milliseconds(10);
// How often a write in progress looks at what its client has taken.
inline constexpr auto kProgressCheck = std::chrono::milliseconds(500);

/// Now plus the duration, held at the clock's end instead of overflowing: the
/// time-outs may be set to hundreds of years.
inline Clock::time_point timeAfter(Seconds duration) {
  Clock::time_point now = Clock::now();
  if (duration >= std::chrono::duration_cast<Seconds>(Clock::time_point::max() - now)) return Clock::time_point::max();
  return now + duration;
}

/// The duration in clock ticks, held at a quarter of the clock's range instead of overflowing.
inline int64_t ticksOf(Seconds duration) {
  constexpr int64_t most = INT64_MAX / 4;
  if (duration >= std::chrono::duration_cast<Seconds>(Clock::duration(most))) return most;
  return std::chrono::duration_cast<Clock::duration>(duration).count();
}

/// How many connections may be open at once: the options' bound, within what
/// the process's descriptor limit leaves for connections.
size_t connectionBound(const HTTPOptions& options);
/// The bytes of the answer to a connection beyond the bound (503).
std::string connectionRefusalBytes();
/// Marks a socket's descriptor close-on-exec, so that no program that a tool
/// call starts holds the listener or a connection; the error, if it failed.
error_code closeOnExec(int fd);

class Connection;
class EventQueue;

/// What shedFor found: whether it closed something for the room, and whether answers
/// that could be closed once stalled are being written (so that waiting may find room).
struct Shedding {
  bool Closed = false;
  bool Awaiting = false;
};

class HTTPServer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(Server& server, const HTTPOptions& options);

  asio::io_context Ioc;
  tcp::acceptor Acceptor{Ioc};
  // The accepting loop, and the acceptor's close at shutdown.
  asio::strand<asio::io_context::executor_type> AcceptStrand{asio::make_strand(Ioc)};
  HTTPRoutes Routes;
  WorkerPool Pool;
  std::atomic<bool> Stopping{false};
  const size_t MaxConnections;
  // Bytes of requests and answers held by all connections (Connection::hold).
  const int64_t MaxInFlight;
  std::atomic<int64_t> InFlight{0};
  // The most bytes in flight since memory was last given back (returnMemoryAfterFall),
  // as the connections' holds leave them (Connection::hold).
  std::atomic<int64_t> PeakInFlight{0};
  // Bytes in flight kept back for requests that had others closed for them and
  // wait for the room (holdArriving), and the least of what the addresses of
  // those requests held when they claimed it: the requests of an address that
  // holds more leave them the room, so that what was closed for a request is not
  // taken by those of a heavier address.
  std::atomic<int64_t> Claimed{0};
  std::atomic<int64_t> ClaimLevel{INT64_MAX};
  std::mutex ClaimMu;
  std::map<const Connection*, std::pair<int64_t, int64_t>> Claims;  // bytes and level of each, under ClaimMu
  /// The claimer keeps that many bytes back (none: its claim ends), its address holding level.
  void claim(const Connection* claimer, int64_t bytes, int64_t level);
  /// The bytes that the connections of the client address hold between them, shared by
  /// them (Connection::hold keeps it); made with the first of them.
  std::shared_ptr<std::atomic<int64_t>> heldOf(const std::string& peer);
  const std::string Refusal;
  // The clock of progress (HTTPServer::setClock).
  std::function<Clock::time_point()> Now = [] { return Clock::now(); };
  int64_t clockTicks() const { return Now().time_since_epoch().count(); }

  mutable std::mutex Mu;
  std::condition_variable Changed;
  // Every connection, from its accept to its destruction.
  std::map<Connection*, std::weak_ptr<Connection>> Live;
  size_t Evicting = 0;  // of Live, those being closed to make room
  std::atomic<size_t> Refusing{0};
  bool Serving = false;
  // The connection writing each open event stream, and the posts waiting for room on
  // each stream and of each client address.
  std::map<const EventQueue*, Connection*> Streams;
  std::map<const EventQueue*, std::vector<const Connection*>> PostsWaiting;
  std::map<std::string, std::vector<const Connection*>, std::less<>> PostsWaitingOf;
  std::map<std::string, std::weak_ptr<std::atomic<int64_t>>, std::less<>> HeldByAddress;
  std::optional<Error> AcceptError;
  // Keeps the I/O threads running while nothing is pending; released at shutdown
  // so that they end once the last handler ran (and with it every connection).
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Guard;

  asio::awaitable<void> accept();
  /// Whether a new connection may open now (below the bound); else the
  /// connection that has waited the longest, for its next request, for the
  /// rest of an unfinished head or body, or for room on a stream to post to,
  /// to be closed for it, or none.
  std::shared_ptr<Connection> roomFor(bool& open);
  /// Closes the connection, on its strand, when it is still waiting for a
  /// request, its head or its body, or for room on a stream to post to; resumes
  /// on the accepting strand with whether it did.
  auto evicted(std::shared_ptr<Connection> victim);
  /// Answers a connection beyond the bound 503 and closes it.
  void refuse(tcp::socket socket);
  /// Makes room in flight for more bytes of the client at the peer address (of
  /// the requester's request, begun at since; without one, 0), which holds what
  /// its connections hold and holds beside them (of an answer being built): what
  /// others hold is closed until it covers the shortfall, stalled ones first (no
  /// progress for kUnreadAfter), then those of the client address that holds the
  /// most, each address's oldest first. What may be closed: the unfinished
  /// requests (heads or bodies still arriving, posts waiting for room on a
  /// stream) of an address beyond its fair share (fairShare) while the peer's
  /// stays within its own, whatever their age; the unfinished requests begun
  /// before the requester's, except those of another address within its share
  /// when the peer's is beyond its own, and those of another address within its
  /// share that make progress; and the answers being written that are stalled,
  /// of the peer's address, of an address beyond its share, or of any while the
  /// peer's is within its own. An answer that its client takes at a reasonable
  /// rate is never closed. Nothing closed and none awaited: the bytes do not fit.
  Shedding shedFor(const Connection* requester, std::string_view peer, int64_t since, size_t holds, size_t more);
  /// Whether the stream's client takes nothing of what its connection writes (stalled); under Mu.
  bool streamUnread(const EventQueue* queue) const;
  /// Answers being written now that are stalled.
  size_t unreadAnswers() const;
  /// Whether a post to the stream of the client at the peer address finds as many
  /// posts waiting for room as may wait (HTTPOptions::MaxWaitingPostsPerStream, and
  /// PerAddress), on a stream whose client takes nothing of it.
  bool postsAtBound(const EventQueue* queue, std::string_view peer) const;
  bool postsFull(const EventQueue* queue, std::string_view peer) const;  // under Mu
  /// A post begins to wait for room on the stream, after those waiting already;
  /// false, counting nothing, at the bound.
  bool beginWaitingPost(const EventQueue* queue, const Connection* poster);
  void endWaitingPost(const EventQueue* queue, const Connection* poster);
  /// Whether the waiting post came after as many others waiting as may wait, of its
  /// stream or of its address, while its stream's client takes nothing of it.
  bool beyondWaitingBound(const EventQueue* queue, const Connection* poster) const;
  /// For an answer being built, which holds some bytes already, that finds no
  /// room for more (on a worker): sheds for it (shedFor) and waits a moment for
  /// fits() to hold; whether it came to.
  bool roomForAnswer(std::string_view peer, size_t holds, size_t bytes, const std::function<bool()>& fits);
  /// The bytes in flight are up, then down again: once they have fallen to a
  /// quarter of their peak (of 1 MiB or more), the memory freed meanwhile is
  /// given back, whatever the size of each request.
  void returnMemoryAfterFall();
  std::vector<std::shared_ptr<Connection>> connections();
  /// The server's log gets the line of the exception being handled (logPanic);
  /// only inside a catch handler.
  void logPanic(std::string_view work) { mcp::logPanic(Routes.server().Log, work); }
};

}  // namespace pelg::mcp
