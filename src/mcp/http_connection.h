#pragma once
// One connection of the HTTP server: its request loop (read a head, check it,
// read its body, hand it to the routes, write the answer, again while kept
// alive), what it holds in flight, and how it is stopped, abandoned, evicted
// for a new connection or shed for room. Its event streams are written by
// http_event_stream.cc, its shedding in http_shedding.cc.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>

#include "mcp/held_bytes.h"
#include "mcp/http_messages.h"
#include "mcp/http_routes.h"
#include "mcp/http_server_impl.h"

namespace pelg::mcp {

namespace beast = boost::beast;

/// A Streamable HTTP request as its work reads it: the head and the trimmed body.
struct StreamableRequest {
  HTTPHead Head;
  std::string Body;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<HTTPServer::Impl> server, tcp::socket socket);
  ~Connection();

  asio::awaitable<void> run();
  auto executor() { return stream_.get_executor(); }
  /// From any thread: the server is shutting down.
  void stop();
  /// From any thread, at the shutdown's deadline: a request whose work still
  /// runs is answered 503 and its work left behind; anything else ends now.
  void abandon();
  /// From any thread: closes the connection when it is still waiting for a
  /// request or for the rest of its head or body, with no bytes come meanwhile,
  /// and tells done whether it did (on the connection's strand).
  void evict(std::function<void(bool)> done);
  /// On the strand, after an exception: ends the connection.
  void abort();
  /// The server's log gets the line of the exception being handled (logPanic);
  /// only inside a catch handler.
  void logPanic(std::string_view work) { server_->logPanic(work); }
  /// Since when (clock ticks) the connection has been waiting for a request or
  /// for the rest of its head or body; 0 while it has a request in hand.
  int64_t waitingSince() const { return waitingSince_; }
  /// Since when (clock ticks) the request whose head or body is still arriving
  /// began; 0 when none is.
  int64_t unfinishedSince() const { return unfinishedSince_; }
  /// Since when (clock ticks) the connection has been writing an answer, or an
  /// event of its stream, that it holds in flight; 0 while it writes none.
  int64_t answeringSince() const { return answeringSince_; }
  /// Whether what the connection does now (a request arriving, an answer being
  /// written, a post waiting for room) has made no progress for kUnreadAfter by
  /// the server's clock, now (its ticks).
  bool stalled(int64_t now) const { return now - progressAt_ >= ticksOf(kUnreadAfter); }
  /// The bytes in flight that the connection holds.
  size_t heldNow() const { return held_.held(); }
  /// The client's address.
  const std::string& peer() const { return peer_; }
  /// From any thread: the request whose head or body is still arriving, or the
  /// post waiting for room on a stream (its answer dropped), is answered 503 and
  /// its connection closed, or the connection writing an answer is closed, its
  /// bytes let go, to make room in flight for another (shedFor).
  void shed();

  bool Evicted = false;  // closed to make room, counted in the server's Evicting; guarded by its Mu

 private:
  const HTTPOptions& opts() const { return server_->Routes.options(); }
  asio::awaitable<bool> serveRequest(HeadParser& parser);
  /// Reads what the client sends while the connection waits (for a request, or
  /// for the rest of a head or body); an eviction asked for meanwhile is settled here.
  asio::awaitable<std::tuple<error_code, size_t>> readWaiting();
  /// An eviction was asked for while reading: the connection closes when the
  /// read brought nothing and nothing waits to be read; done learns which.
  bool settleEviction(size_t readBytes);
  /// Holds bytes of the request in hand and its answer as in flight, in place
  /// of what the connection held: false, holding no more than before, when
  /// that would take the server beyond its bound (never when forced).
  bool hold(size_t bytes, bool force = false);
  /// hold for the bytes of a request that arrived: when they do not fit, what
  /// others hold is closed to make room (shedFor), and what they let go is
  /// waited for, for at most kRoomWait. Meanwhile the room it waits for is kept
  /// back from the requests of addresses that hold more (Impl::claim).
  asio::awaitable<bool> holdArriving(size_t bytes);
  /// Lets go of the bytes read of a request that is refused: the refusal is
  /// written with nothing of it held.
  void dropRequestBytes();
  /// The connection reads the rest of a request's head, or its body: it may be
  /// shed, or closed for a new connection, until endUnfinished.
  void beginUnfinished(bool body);
  void endUnfinished();
  /// The request has ended: what it held is let go, and the memory of a large one given back.
  void requestEnded();
  /// Reads into the parser until its header (or, with whole, its message) is
  /// in, from the buffered bytes first.
  template <class Parser>
  asio::awaitable<error_code> readInto(Parser& parser, bool whole);
  asio::awaitable<bool> write(HTTPReply& reply, unsigned version, bool keepAlive, bool headOnly);
  asio::awaitable<bool> writeRaw(std::string_view bytes, bool chunk);
  /// Writes the bytes whole. The write time-out is of no progress, not of the
  /// whole: a write fails once its client has taken nothing of it for that long
  /// (by the server's clock), and the connection is reset. False when it failed.
  asio::awaitable<bool> send(std::vector<asio::const_buffer> bytes);
  /// The texts as buffers for send, the empty left out. (Made outside the coroutines:
  /// GCC 12 mishandles a list of them initialized inside one.)
  static std::vector<asio::const_buffer> bytesOf(std::string_view first, std::string_view second = {});
  /// The watch of a write in progress (send): every kProgressCheck, what the
  /// client has taken of it since (the bytes written less those still in the
  /// system's send queue) is progress.
  void watchWrite();
  void checkWrite(uint64_t write);
  /// A write of send completed with the bytes.
  void wrote(size_t bytes);
  /// Bytes of a request came: progress once they come to kProgressBytes.
  void arrived(size_t bytes);
  asio::awaitable<bool> eventStream(unsigned version, const Fields& fields, const EventStream& stream,
                                    const std::string& firstEvent, const std::string& listenBody);
  /// The work of a body posted to "/messages", and the queueing of its messages:
  /// the answer to the post; nothing when the poster left (it gave them up).
  asio::awaitable<std::optional<HTTPReply>> postMessage(std::shared_ptr<EventQueue> session, std::string body);
  /// Queues a poster's messages that found the session's queue full, waiting
  /// for room without a thread, holding their bytes as the connection's; gives up
  /// when the client goes away, the server shuts down, the stream ends, the post
  /// gives way (shed, evict), or it waits beyond the bound on a stream not read:
  /// whether it gave up for that.
  asio::awaitable<bool> queueWaiting(EventQueue& session, Posted& posted);
  enum class PostRefused { AtBound, Dropped, GaveWay };
  /// The 503 of a post: refused before it was carried out, as many posts waiting for
  /// its stream as may (AtBound); or carried out, its answer dropped, for the same
  /// (Dropped) or to make room for others (GaveWay).
  static HTTPReply postRefusal(PostRefused why);
  void watchClose(std::shared_ptr<std::stop_source> stop);
  /// A new cancellation for the request about to be handled, requested when the
  /// client leaves: it closes the connection, resets it, or ends its sending side
  /// (a client that has sent its request and then closes its sending side is
  /// taken as gone, as it is by the usual proxies). A following request's bytes
  /// end the watch. Gives the cancellation of its work (callStop_).
  std::shared_ptr<std::stop_source> watchRequest();
  void watchRequest(std::shared_ptr<std::stop_source> stop);
  void stopRequest(const std::shared_ptr<std::stop_source>& stop);
  /// Ends the watch of watchRequest once the answer is ready.
  void unwatchRequest();
  bool requestStopped() const { return requestStop_ && requestStop_->stop_requested(); }
  void wake();
  // The closures handed to other threads are made here, outside the coroutines:
  // GCC 12 mishandles lambdas that copy a coroutine's locals.
  auto messageWork(std::shared_ptr<EventQueue> session, std::string body);
  /// The work of one Streamable HTTP request, on the pool. It shares the request with the
  /// connection: work that the shutdown's deadline leaves behind still reads it after the
  /// connection has gone.
  auto streamableWork(std::shared_ptr<const StreamableRequest> request);
  std::function<void()> roomCall();
  void startListen(std::shared_ptr<std::stop_source> stop, std::shared_ptr<EventQueue> queue, std::string body);
  void hookQueue(EventQueue& queue);
  void armBodyDeadline(asio::steady_timer& deadline, std::shared_ptr<bool> late);
  /// Runs fn on the worker pool and resumes with its result: nothing when it
  /// threw, or when the shutdown's deadline left it behind (abandoned_).
  template <class T, class Fn>
  auto blocking(Fn fn);

  std::shared_ptr<HTTPServer::Impl> server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  asio::steady_timer wakeTimer_;
  asio::steady_timer progressTimer_;  // the watch of a write in progress (watchWrite)
  const std::string peer_;         // the client's address
  std::atomic<int64_t> waitingSince_{0};
  // Bytes in flight of the request and answer in hand (hold); read by other threads too (heldNow).
  HeldBytes held_;
  // The state below is touched only on the connection's strand.
  enum class Phase { Busy, Idle, Head, Body, Posting };
  // Idle: waiting for a request; Head, Body: for the rest of its head, of its body;
  // Posting: a post waiting for room on a stream's queue.
  Phase phase_ = Phase::Busy;
  std::atomic<int64_t> unfinishedSince_{0};
  std::atomic<int64_t> answeringSince_{0};
  // When what the connection does now last made progress, in ticks of the server's
  // clock (stalled); read by other threads.
  std::atomic<int64_t> progressAt_{0};
  size_t arrivedSinceProgress_ = 0;  // bytes of the request come since its last progress
  // The write in progress (send): its number, its bytes written, those its client had
  // taken at the last look and at the last progress, and when it last took any.
  uint64_t write_ = 0;
  bool writing_ = false;
  uint64_t written_ = 0, taken_ = 0, takenAtProgress_ = 0;
  int64_t tookAt_ = 0;
  int64_t claimed_ = 0;  // of the server's Claimed, what this connection keeps back
  // What the connections of its client address hold between them (Impl::heldOf).
  std::shared_ptr<std::atomic<int64_t>> addressHeld_;
  int64_t requestBegan_ = 0;             // when the head of the request in hand began to arrive
  // The bytes of a head read whole but not yet held, for lack of room (readInto).
  size_t unheldHead_ = 0;
  std::atomic<bool> shedAsked_{false};   // shed was asked for the request in hand
  bool shed_ = false;                    // and taken: the request is refused
  std::function<void(bool)> evicting_;  // an eviction asked for while waiting, to be settled
  bool stopping_ = false;
  bool abandoned_ = false;
  // Resumes the coroutine waiting for blocking work at once, leaving the work behind.
  std::function<void()> abandon_;
  // The cancellation of the request being handled: the client went away, or the
  // server is shutting down.
  std::shared_ptr<std::stop_source> requestStop_;
  /// The request's tool calls stop when its client goes, or when the shutdown's deadline
  /// leaves them behind; a graceful shutdown lets them run to their end.
  std::shared_ptr<std::stop_source> callStop_;
  std::shared_ptr<std::stop_source> streamStop_;
  std::optional<EventStream> openStream_;
  bool listenDone_ = false;
  bool listenOpen_ = false;
  bool unreadBody_ = false;  // the last answer left a body unread
  bool clientLeft_ = false;  // the client left during the request in hand (watchRequest)
};

/// Serves the connection to its end; an exception ends the connection alone,
/// and leaves its line in the server's log.
asio::awaitable<void> runConnection(std::shared_ptr<Connection> connection);

}  // namespace pelg::mcp
