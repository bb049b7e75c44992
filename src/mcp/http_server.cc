// The connection side of the HTTP transports on Asio and Beast (with
// http_bytes.cc, the socket-free reading, the only files that include them).
// Each connection is one coroutine on its own strand; the protocol core, which
// may block, runs on the worker pool and resumes the coroutine when done. A
// poster waiting for room on a stream waits in its coroutine, holding no
// thread. An exception while one connection is served ends that connection.

#include "mcp/http_server.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "mcp/held_bytes.h"
#include "mcp/http_messages.h"
#include "mcp/http_routes.h"
#include "mcp/panic_log.h"
#include "mcp/worker_pool.h"
#include "platform/text.h"

namespace pelg::mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kKeepAliveComment = ":\n\n";
// Most bytes read and dropped after the last answer of a connection.
constexpr size_t kDrainLimit = 1 << 20;
constexpr size_t kReadSize = 16384;
// Idle connections being closed to make room, and new connections being
// refused with an answer, each hold a descriptor beyond the bound for a moment;
// beyond these counts a new connection is closed without an answer.
constexpr size_t kMostEvicting = 16;
constexpr size_t kMostRefusing = 16;
// How long the answers to requests left behind at the shutdown's deadline have to go out.
constexpr auto kAbandonGrace = std::chrono::seconds(2);
// A connection's read buffer larger than this after a request (a large head)
// is given back rather than kept for the connection's life.
constexpr size_t kKeptBufferBytes = 64 << 10;
// How many times, a few milliseconds apart, a request that finds the bytes in
// flight at their bound looks for room made by closing older unfinished requests.
constexpr int kShedRounds = 100;
constexpr auto kShedPause = std::chrono::milliseconds(10);
// What readInto gives when the bytes read would take the server beyond its bound in flight.
const error_code kBeyondInFlight = make_error_code(boost::system::errc::no_buffer_space);

std::string peerOf(const tcp::socket& socket) {
  error_code error;
  tcp::endpoint peer = socket.remote_endpoint(error);
  return error ? std::string() : peer.address().to_string();
}

HTTPReply inFlightRefusal() {
  HTTPReply reply = plainRefusal(
      503, "503 Service Unavailable: the server holds too many requests and answers; try again later\n");
  reply.Close = true;
  return reply;
}

// Now plus the duration, held at the clock's end instead of overflowing: the
// time-outs may be set to hundreds of years.
Clock::time_point after(Seconds duration) {
  Clock::time_point now = Clock::now();
  if (duration >= std::chrono::duration_cast<Seconds>(Clock::time_point::max() - now)) return Clock::time_point::max();
  return now + duration;
}

// What the process's descriptor limit leaves for connections: the rest is kept
// for the files and child processes of tool calls, the listener and the event
// loop, and the connections being closed or refused.
size_t connectionRoom() {
  rlimit limit{};
  size_t total = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    total = limit.rlim_cur == RLIM_INFINITY ? size_t{1} << 20 : size_t(std::min<rlim_t>(limit.rlim_cur, rlim_t{1} << 24));
  }
  size_t reserve = std::min(total / 2, 64 + total / 8);
  return std::max<size_t>(1, total - reserve);
}

size_t connectionBound(const HTTPOptions& options) {
  size_t room = connectionRoom();
  if (options.MaxConnections > 0) return std::min(room, size_t(options.MaxConnections));
  return room;
}

std::string refusalBytes() {
  http::response<http::string_body> response =
      responseOf(plainRefusal(503, "503 Service Unavailable: too many open connections\n"), 11, false);
  std::ostringstream text;
  text << response;
  return text.str();
}

// The handler of one blocking task, invoked once: by the task's end, or earlier
// when the connection leaves the task behind at the shutdown's deadline. Both
// run on the connection's strand.
template <class T, class Handler>
struct Pending {
  explicit Pending(Handler handler) : Waiting(std::move(handler)) {}
  void finish(std::optional<T> value) {
    if (!Waiting) return;
    Handler handler = std::move(*Waiting);
    Waiting.reset();
    std::move(handler)(std::move(value));
  }
  std::optional<Handler> Waiting;
};

}  // namespace

class Connection;

class HTTPServer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(Server& server, const HTTPOptions& options)
      : Routes(server, options),
        Pool(size_t(Routes.options().MaxWorkers), [&server](const std::string& line) { server.Log(line); }),
        MaxConnections(connectionBound(Routes.options())),
        MaxInFlight(Routes.options().MaxBytesInFlight),
        Refusal(refusalBytes()) {
    // Answers are held against the same bound from while they are built, and events while queued.
    Routes.boundAnswers(InFlight, MaxInFlight,
                        [this](std::string_view peer, size_t holds, size_t bytes, const std::function<bool()>& fits) {
                          return roomForAnswer(peer, holds, bytes, fits);
                        });
  }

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
  const std::string Refusal;

  mutable std::mutex Mu;
  std::condition_variable Changed;
  // Every connection, from its accept to its destruction.
  std::map<Connection*, std::weak_ptr<Connection>> Live;
  size_t Evicting = 0;  // of Live, those being closed to make room
  std::atomic<size_t> Refusing{0};
  bool Serving = false;
  std::optional<Error> AcceptError;
  // Keeps the I/O threads running while nothing is pending; released at shutdown
  // so that they end once the last handler ran (and with it every connection).
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Guard;

  asio::awaitable<void> accept();
  /// Whether a new connection may open now (below the bound); else the
  /// connection that has waited the longest, for its next request or for the
  /// rest of an unfinished head or body, to be closed for it, or none.
  std::shared_ptr<Connection> roomFor(bool& open);
  /// Closes the connection, on its strand, when it is still waiting for a
  /// request, its head or its body; resumes on the accepting strand with whether it did.
  auto evicted(std::shared_ptr<Connection> victim);
  /// Answers a connection beyond the bound 503 and closes it.
  void refuse(tcp::socket socket);
  /// Makes room in flight for more bytes of the client at the peer address (of
  /// the requester's request, begun at since; without one, 0), which holds what
  /// its connections hold and holds beside them (of an answer being built): what
  /// others hold is closed until it covers the shortfall, those of the client
  /// address that holds the most first, each address's oldest first. What may be closed: of an
  /// address beyond its fair share (fairShare) while the peer's stays within its
  /// own, the unfinished requests (heads or bodies still arriving) and the answers
  /// being written, whatever their age; and the unfinished requests begun before
  /// the requester's, except those of another address within its share when
  /// the peer's is beyond its own. False when there is none to close: the bytes do not fit.
  bool shedFor(const Connection* requester, std::string_view peer, int64_t since, size_t holds, size_t more);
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

/// A Streamable HTTP request as its work reads it: the head and the trimmed body.
struct StreamableRequest {
  HTTPHead Head;
  std::string Body;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<HTTPServer::Impl> server, tcp::socket socket)
      : server_(std::move(server)),
        stream_(std::move(socket)),
        wakeTimer_(stream_.get_executor()),
        probeTimer_(stream_.get_executor()),
        peer_(peerOf(stream_.socket())),
        held_(server_->InFlight, server_->MaxInFlight, &server_->PeakInFlight) {}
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
  /// Since when (clock ticks) the connection has been waiting for a request or
  /// for the rest of its head or body; 0 while it has a request in hand.
  int64_t waitingSince() const { return waitingSince_; }
  /// Since when (clock ticks) the request whose head or body is still arriving
  /// began; 0 when none is.
  int64_t unfinishedSince() const { return unfinishedSince_; }
  /// Since when (clock ticks) the connection has been writing an answer, or an
  /// event of its stream, that it holds in flight; 0 while it writes none.
  int64_t answeringSince() const { return answeringSince_; }
  /// The bytes in flight that the connection holds.
  size_t heldNow() const { return held_.held(); }
  /// The client's address.
  const std::string& peer() const { return peer_; }
  /// From any thread: the request whose head or body is still arriving is
  /// answered 503 and its connection closed, or the connection writing an answer
  /// is closed, its bytes let go, to make room in flight for another (shedFor).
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
  /// hold for the bytes of a request that arrived: when they do not fit, older
  /// unfinished requests are closed to make room (shedFor), and what they let go
  /// is waited for a moment.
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
  asio::awaitable<bool> eventStream(unsigned version, const Fields& fields, const EventStream& stream,
                                    const std::string& firstEvent, const std::string& listenBody);
  /// Queues a poster's messages that found the session's queue full, waiting
  /// for room without a thread; gives up when the client goes away, the server
  /// shuts down or the stream ends.
  asio::awaitable<void> queueWaiting(EventQueue& session, Posted& posted);
  void watchClose(std::shared_ptr<std::stop_source> stop);
  /// A new cancellation for the request about to be handled, requested when the
  /// client can no longer receive the answer (a following request's bytes end the watch);
  /// gives the cancellation of its work (callStop_).
  std::shared_ptr<std::stop_source> watchRequest();
  void watchRequest(std::shared_ptr<std::stop_source> stop);
  /// The client closed its sending side during the request: it may still read,
  /// and the request goes on. It is stopped once the connection reports an error,
  /// as it does when the client has gone with a reset. A client that asked to be
  /// let go on (Expect: 100-continue) is sent one more "100 Continue", which its
  /// side resets when it can no longer read; a client that did not ask is sent no
  /// interim answer (some take one as a fault), so one that leaves with a plain
  /// close is not seen gone.
  void watchHalfClosed(std::shared_ptr<std::stop_source> stop, bool probed);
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
  asio::steady_timer probeTimer_;  // the checks of watchHalfClosed
  unsigned requestVersion_ = 11;   // the HTTP version of the request in hand
  const std::string peer_;         // the client's address
  std::atomic<int64_t> waitingSince_{0};
  // Bytes in flight of the request and answer in hand (hold); read by other threads too (heldNow).
  HeldBytes held_;
  // The state below is touched only on the connection's strand.
  enum class Phase { Busy, Idle, Head, Body };
  // Idle: waiting for a request; Head, Body: for the rest of its head, of its body.
  Phase phase_ = Phase::Busy;
  std::atomic<int64_t> unfinishedSince_{0};
  std::atomic<int64_t> answeringSince_{0};
  int64_t requestBegan_ = 0;             // when the head of the request in hand began to arrive
  // The bytes of a head read whole but not yet held, for lack of room (readInto).
  size_t unheldHead_ = 0;
  bool expectsContinue_ = false;         // the request in hand sent Expect: 100-continue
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
};

template <class T, class Fn>
auto Connection::blocking(Fn fn) {
  // Not a coroutine itself: it hands back the awaitable of the initiation, so
  // that nothing of the caller's frame is copied into a frame of its own.
  auto strand = stream_.get_executor();
  std::shared_ptr<HTTPServer::Impl> server = server_;
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
      [this, server, strand, fn = std::move(fn)](auto handler) mutable {
        auto pending = std::make_shared<Pending<T, decltype(handler)>>(std::move(handler));
        abandon_ = [pending] { pending->finish(std::nullopt); };
        server->Pool.submit([server, strand, pending, fn = std::move(fn)]() mutable {
          std::optional<T> value;
          try {
            value = fn();
          } catch (...) {
            // Nothing comes back: the request is answered 500.
            server->logPanic("the work of a request");
          }
          asio::post(strand, [pending, value = std::move(value)]() mutable { pending->finish(std::move(value)); });
        });
      },
      asio::use_awaitable);
}

Connection::~Connection() {
  if (evicting_) evicting_(false);
  std::lock_guard lock(server_->Mu);
  if (Evicted) --server_->Evicting;
  server_->Live.erase(this);
  server_->Changed.notify_all();
}

void Connection::stop() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    self->stopping_ = true;
    if (self->requestStop_) self->requestStop_->request_stop();
    self->wakeTimer_.cancel();
    if (self->streamStop_) {
      self->streamStop_->request_stop();
    } else if (self->phase_ == Phase::Idle) {
      self->stream_.close();
    }
  });
}

void Connection::abandon() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    self->abandoned_ = true;
    if (self->callStop_) self->callStop_->request_stop();
    if (self->abandon_) {
      std::function<void()> resume = std::move(self->abandon_);
      self->abandon_ = nullptr;
      resume();
      return;
    }
    self->wakeTimer_.cancel();
    self->stream_.close();
  });
}

void Connection::evict(std::function<void(bool)> done) {
  asio::post(stream_.get_executor(), [self = shared_from_this(), done = std::move(done)]() mutable {
    if (self->phase_ == Phase::Busy || self->evicting_) {
      done(false);
      return;
    }
    // The read under way may have brought a request already, its completion
    // not yet run: the read ends, and what it brought decides.
    self->evicting_ = std::move(done);
    error_code ignored;
    self->stream_.socket().cancel(ignored);
  });
}

bool Connection::settleEviction(size_t readBytes) {
  std::function<void(bool)> done = std::move(evicting_);
  evicting_ = nullptr;
  error_code error;
  size_t waiting = stream_.socket().available(error);
  if (readBytes > 0 || (!error && waiting > 0)) {
    done(false);
    return false;
  }
  {
    std::lock_guard lock(server_->Mu);
    Evicted = true;
    ++server_->Evicting;
  }
  stream_.close();
  done(true);
  return true;
}

asio::awaitable<std::tuple<error_code, size_t>> Connection::readWaiting() {
  for (;;) {
    auto [readError, readBytes] = co_await stream_.async_read_some(buffer_.prepare(kReadSize), nothrow);
    if (!evicting_) co_return std::tuple(readError, readBytes);
    if (settleEviction(readBytes)) co_return std::tuple(error_code(asio::error::operation_aborted), size_t{0});
    // Kept: a read that the eviction cut short is made again.
    if (readBytes > 0 || readError != asio::error::operation_aborted) co_return std::tuple(readError, readBytes);
  }
}

bool Connection::hold(size_t bytes, bool force) {
  size_t held = held_.held();
  bool holds = true;
  if (bytes <= held) {
    held_.drop(held - bytes);
  } else if (force) {
    held_.force(bytes - held);
  } else {
    holds = held_.add(bytes - held);
  }
  return holds;
}

asio::awaitable<bool> Connection::holdArriving(size_t bytes) {
  if (hold(bytes)) co_return true;
  asio::steady_timer pause(stream_.get_executor());
  for (int round = 0; round < kShedRounds && !shed_; ++round) {
    if (!server_->shedFor(this, peer_, unfinishedSince(), 0, bytes - held_.held())) co_return false;
    pause.expires_after(kShedPause);
    co_await pause.async_wait(nothrow);
    // Closed for a new connection meanwhile: what it holds goes with it.
    if (evicting_ && settleEviction(0)) co_return false;
    if (hold(bytes)) co_return true;
  }
  co_return false;
}

void Connection::dropRequestBytes() {
  buffer_.clear();
  buffer_.shrink_to_fit();
  hold(0, true);
}

void Connection::beginUnfinished(bool body) {
  int64_t now = std::max<int64_t>(1, Clock::now().time_since_epoch().count());
  if (!body) requestBegan_ = now;
  phase_ = body ? Phase::Body : Phase::Head;
  // A body's wait counts from its head's start: the request has been unfinished since.
  waitingSince_ = requestBegan_;
  unfinishedSince_ = requestBegan_;
}

void Connection::endUnfinished() {
  phase_ = Phase::Busy;
  waitingSince_ = 0;
  unfinishedSince_ = 0;
}

void Connection::shed() {
  if (shedAsked_.exchange(true)) return;
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->phase_ == Phase::Head || self->phase_ == Phase::Body) {
      self->shed_ = true;
      error_code ignored;
      self->stream_.socket().cancel(ignored);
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

void Connection::requestEnded() {
  if (buffer_.size() == 0 && buffer_.capacity() > kKeptBufferBytes) {
    buffer_.clear();
    buffer_.shrink_to_fit();
  }
  hold(buffer_.size(), true);
  shedAsked_ = false;
  server_->returnMemoryAfterFall();
}

void Connection::abort() {
  if (openStream_) {
    server_->Routes.closeStream(*openStream_);
    openStream_.reset();
  }
  if (requestStop_) requestStop_->request_stop();
  if (callStop_) callStop_->request_stop();
  if (streamStop_) streamStop_->request_stop();
  stream_.close();
}

void Connection::wake() {
  asio::post(stream_.get_executor(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->wakeTimer_.cancel();
  });
}

std::function<void()> Connection::roomCall() {
  return [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->wake();
  };
}

auto Connection::messageWork(std::shared_ptr<EventQueue> session, std::string body) {
  HTTPRoutes* routes = &server_->Routes;
  std::shared_ptr<std::stop_source> stop = watchRequest();
  return blocking<Posted>([routes, session = std::move(session), body = std::move(body), stop, peer = peer_] {
    return routes->message(*session, body, stop->get_token(), peer);
  });
}

auto Connection::streamableWork(std::shared_ptr<const StreamableRequest> request) {
  HTTPRoutes* routes = &server_->Routes;
  std::shared_ptr<std::stop_source> stop = watchRequest();
  return blocking<Outcome>([routes, request = std::move(request), stop] {
    return routes->streamable(request->Head, request->Body, stop->get_token());
  });
}

void Connection::startListen(std::shared_ptr<std::stop_source> stop, std::shared_ptr<EventQueue> queue,
                             std::string body) {
  server_->Pool.submit([self = shared_from_this(), queue = std::move(queue), body = std::move(body), stop] {
    bool open = false;
    try {
      open = self->server_->Routes.listen(body, *queue, stop->get_token());
    } catch (...) {
      self->server_->logPanic("an event stream's listener");
    }
    asio::post(self->stream_.get_executor(), [self, open] {
      self->listenDone_ = true;
      self->listenOpen_ = open;
      self->wakeTimer_.cancel();
    });
  });
}

void Connection::hookQueue(EventQueue& queue) {
  // Woken on every event and at the queue's close: a stream closed from the
  // table, to make room for another, ends.
  queue.onPush([weak = weak_from_this(), closing = &queue] {
    auto self = weak.lock();
    if (!self) return;
    asio::post(self->stream_.get_executor(), [self, closing] {
      self->wakeTimer_.cancel();
      if (self->openStream_ && self->openStream_->Queue.get() == closing && self->streamStop_ && closing->closed()) {
        self->streamStop_->request_stop();
      }
    });
  });
}

void Connection::armBodyDeadline(asio::steady_timer& deadline, std::shared_ptr<bool> late) {
  deadline.async_wait([self = shared_from_this(), late = std::move(late)](error_code error) {
    if (error) return;
    *late = true;
    error_code ignored;
    self->stream_.socket().cancel(ignored);
  });
}

std::shared_ptr<std::stop_source> Connection::watchRequest() {
  auto stop = std::make_shared<std::stop_source>();
  requestStop_ = stop;
  callStop_ = std::make_shared<std::stop_source>();
  if (stopping_) stop->request_stop();
  watchRequest(stop);
  return callStop_;
}

void Connection::watchRequest(std::shared_ptr<std::stop_source> stop) {
  stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), stop](error_code error) {
    if (error || self->requestStop_ != stop) return;
    char probe;
    ssize_t n = ::recv(self->stream_.socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) {
      self->watchHalfClosed(stop, false);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      self->stopRequest(stop);
    } else if (n < 0) {
      self->watchRequest(stop);
    }
  });
}

void Connection::watchHalfClosed(std::shared_ptr<std::stop_source> stop, bool probed) {
  int fd = stream_.socket().native_handle();
  if (!probed && requestVersion_ >= 11 && expectsContinue_) {
    constexpr std::string_view kInterim = "HTTP/1.1 100 Continue\r\n\r\n";
    ssize_t sent = ::send(fd, kInterim.data(), kInterim.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0 && size_t(sent) < kInterim.size()) {
      // Part of an answer cannot be taken back: the connection cannot go on.
      stopRequest(stop);
      error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      return;
    }
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      stopRequest(stop);
      return;
    }
    probed = sent > 0;
  }
  pollfd state{fd, 0, 0};
  if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLERR | POLLHUP)) != 0) {
    stopRequest(stop);
    return;
  }
  probeTimer_.expires_after(std::chrono::milliseconds(200));
  probeTimer_.async_wait([self = shared_from_this(), stop, probed](error_code error) {
    if (error || self->requestStop_ != stop) return;
    self->watchHalfClosed(stop, probed);
  });
}

void Connection::stopRequest(const std::shared_ptr<std::stop_source>& stop) {
  stop->request_stop();
  if (callStop_) callStop_->request_stop();
  wakeTimer_.cancel();  // a poster waiting for room gives up
}

void Connection::unwatchRequest() {
  requestStop_.reset();
  callStop_.reset();
  probeTimer_.cancel();
  error_code ignored;
  stream_.socket().cancel(ignored);
}

template <class Parser>
asio::awaitable<error_code> Connection::readInto(Parser& parser, bool whole) {
  for (;;) {
    if (shed_) co_return kBeyondInFlight;
    // A request holds what it sent: the bytes read, and the room that the body
    // taken from them takes in memory (its buffer grows ahead of its bytes). Its
    // hold only grows: the buffer keeps its room as the body grows.
    size_t body = 0;
    if constexpr (std::is_same_v<Parser, BodyParser>) body = parser.get().body().capacity();
    size_t holding = buffer_.size() + body;
    if (holding > held_.held() && !hold(holding)) {
      if constexpr (std::is_same_v<Parser, HeadParser>) {
        // A head that has come whole is read before it is held, so that one that
        // needs no room is told apart (run); the bytes are in memory already.
        error_code error;
        size_t used = buffer_.size() > 0 ? putBytes(parser, buffer_.data(), error) : 0;
        buffer_.consume(used);
        if (error && error != http::error::need_more) co_return error;
        if (parser.is_header_done()) {
          unheldHead_ = holding;
          co_return error_code();
        }
      }
      if (!co_await holdArriving(holding)) co_return kBeyondInFlight;
    }
    if (whole ? parser.is_done() : parser.is_header_done()) co_return error_code();
    if (buffer_.size() > 0) {
      error_code error;
      size_t used = putBytes(parser, buffer_.data(), error);
      buffer_.consume(used);
      if (error && error != http::error::need_more) co_return error;
      if (used > 0) continue;
    }
    std::tuple<error_code, size_t> read;
    if (phase_ == Phase::Head || phase_ == Phase::Body) {
      read = co_await readWaiting();
    } else {
      read = co_await stream_.async_read_some(buffer_.prepare(kReadSize), nothrow);
    }
    auto [readError, readBytes] = read;
    if (shed_) co_return kBeyondInFlight;
    if (readError == asio::error::eof) {
      co_return parser.got_some() ? http::error::partial_message : http::error::end_of_stream;
    }
    if (readError) co_return readError;
    buffer_.commit(readBytes);
  }
}

asio::awaitable<void> Connection::run() {
  bool first = true;
  for (;;) {
    if (stopping_ || server_->Stopping) break;
    if (buffer_.size() == 0) {
      // A new connection has the header time-out for its first byte; a kept-alive one the idle time-out.
      stream_.expires_at(after(first ? opts().HeaderTimeout : opts().IdleTimeout));
      phase_ = Phase::Idle;
      waitingSince_ = std::max<int64_t>(1, Clock::now().time_since_epoch().count());
      auto [readError, readBytes] = co_await readWaiting();
      phase_ = Phase::Busy;
      waitingSince_ = 0;
      if (readError) {
        break;
      }
      buffer_.commit(readBytes);
    }
    first = false;
    stream_.expires_at(after(opts().HeaderTimeout));
    HeadParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);
    // Until its head is whole, the request may be closed for a new connection.
    beginUnfinished(false);
    error_code error = co_await readInto(parser, false);
    // A head read without room: held now, unless its answer needs none (a liveness probe).
    if (!error && unheldHead_ > 0 && !HTTPRoutes::needsNoRoom(headOf(parser).Path, opts())) {
      bool held = co_await holdArriving(unheldHead_);
      if (!held) error = kBeyondInFlight;
    }
    unheldHead_ = 0;
    endUnfinished();
    if (error == kBeyondInFlight) {
      HTTPReply refusal = inFlightRefusal();
      unreadBody_ = true;
      dropRequestBytes();
      co_await write(refusal, 11, false, false);
      break;
    }
    if (!error) {
      if (std::optional<HTTPReply> refusal = framingRefusal(parser)) {
        unreadBody_ = true;
        co_await write(*refusal, parser.get().version(), false, false);
        break;
      }
    }
    if (error == http::error::header_limit) {
      HTTPReply refusal = headerTooLarge();
      unreadBody_ = true;
      co_await write(refusal, 11, false, false);
      break;
    }
    if (error && error.category() == http::make_error_code(http::error::end_of_stream).category() &&
        error != http::error::end_of_stream && error != http::error::partial_message) {
      HTTPReply refusal = plainRefusal(400, "400 Bad Request");
      unreadBody_ = true;
      co_await write(refusal, 11, false, false);
      break;
    }
    if (error) break;
    bool again = co_await serveRequest(parser);
    requestEnded();
    if (!again) {
      break;
    }
  }
  // Nothing read from here on is in flight.
  buffer_.clear();
  requestEnded();
  // A half close, then what the client still sends is read and dropped for a
  // moment: closing with unread bytes (a body that was refused) would reset the
  // connection, and the client could lose the answer it has not read yet.
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_at(after(Seconds(1)));
  size_t drained = 0;
  while (unreadBody_ && drained < kDrainLimit) {
    buffer_.clear();
    auto [drainError, drainBytes] = co_await stream_.async_read_some(buffer_.prepare(kReadSize), nothrow);
    if (drainError) {
      break;
    }
    drained += drainBytes;
  }
  stream_.close();
}

asio::awaitable<bool> Connection::write(HTTPReply& reply, unsigned version, bool keepAlive, bool headOnly) {
  keepAlive = keepAlive && !reply.Close && !stopping_;
  // The answer is made already: counted, never refused. The request's body is
  // let go by now; what is left in the buffer is kept only for a next request.
  if (!keepAlive) buffer_.clear();
  hold(buffer_.size() + reply.Body.size(), true);
  http::response<http::string_body> response = responseOf(std::move(reply), version, keepAlive);
  stream_.expires_at(after(opts().WriteTimeout));
  bool written = false;
  // Until it is written, an answer that its client does not take may be closed for room (shed).
  answeringSince_ = std::max<int64_t>(1, Clock::now().time_since_epoch().count());
  if (headOnly) {
    http::response<http::empty_body> headerOnly{response.base()};
    auto [headError, headBytes] = co_await http::async_write(stream_, headerOnly, nothrow);
    written = !headError;
  } else {
    auto [fullError, fullBytes] = co_await http::async_write(stream_, response, nothrow);
    written = !fullError;
  }
  answeringSince_ = 0;
  co_return written && keepAlive;
}

asio::awaitable<bool> Connection::serveRequest(HeadParser& parser) {
  HTTPHead head = headOf(parser);
  head.Peer = peer_;
  unsigned version = parser.get().version();
  requestVersion_ = version;
  expectsContinue_ = isExpectContinue(head);
  bool keepAlive = parser.get().keep_alive();
  Step step = server_->Routes.begin(head);
  if (step.Kind == Step::Answer) {
    // A body left unread cannot be told from the next request: close after the answer.
    bool unread = !parser.is_done();
    unreadBody_ = unread;
    co_return co_await write(step.Reply, version, keepAlive && !unread, head.Method == "HEAD");
  }
  if (step.Kind == Step::SSEStream) {
    Result<EventStream, HTTPReply> opened = server_->Routes.openSession(peer_);
    if (!opened) {
      prependFields(opened.error(), step.Reply.Fields);
      co_return co_await write(opened.error(), version, keepAlive && parser.is_done(), false);
    }
    const EventStream& stream = *opened;
    std::string endpoint = HTTPRoutes::endpointEvent(stream.SessionID);
    std::string noBody;
    co_return co_await eventStream(version, step.Reply.Fields, stream, endpoint, noBody);
  }

  // The body, now that the checks before it passed.
  const HTTPOptions& options = opts();
  std::optional<HTTPReply> refusal;
  if (parser.content_length() && *parser.content_length() > uint64_t(options.MaxBodyBytes)) {
    refusal = server_->Routes.bodyTooLarge();
  } else if (!parser.is_done() && isExpectContinue(head)) {
    http::response<http::empty_body> goOn{http::status::continue_, version};
    stream_.expires_at(after(options.WriteTimeout));
    auto [continueError, continueBytes] = co_await http::async_write(stream_, goOn, nothrow);
    if (continueError) {
      co_return false;
    }
  }
  BodyParser bodyParser{std::move(parser)};
  bodyParser.body_limit(uint64_t(options.MaxBodyBytes));
  if (!refusal && !bodyParser.is_done()) {
    // The body's own deadline cancels the read instead of closing the socket, so
    // that the 408 can still be written.
    stream_.expires_never();
    asio::steady_timer deadline(stream_.get_executor());
    deadline.expires_at(after(options.ReadTimeout));
    auto late = std::make_shared<bool>(false);
    armBodyDeadline(deadline, late);
    // While its body arrives, the request may be shed, or closed for a new connection.
    beginUnfinished(true);
    error_code error = co_await readInto(bodyParser, true);
    endUnfinished();
    deadline.cancel();
    if (*late) {
      refusal = server_->Routes.bodyTooSlow();
    } else if (error == kBeyondInFlight) {
      refusal = inFlightRefusal();
    } else if (error == http::error::body_limit) {
      refusal = server_->Routes.bodyTooLarge();
    } else if (error == http::error::header_limit) {
      refusal = headerTooLarge();  // a trailer
    } else if (error) {
      refusal = server_->Routes.bodyUnreadable(error.message());
    }
  }
  if (refusal) {
    unreadBody_ = !bodyParser.is_done();
    std::string().swap(bodyParser.get().body());
    dropRequestBytes();
    prependFields(*refusal, step.Reply.Fields);
    co_return co_await write(*refusal, version, false, false);
  }
  // The body is taken as it is, trimmed in place: a copy would hold it twice.
  std::string body = std::move(bodyParser.get().body());
  // A body of blanks only trims to a view of nothing, which points into no text.
  std::string_view trimmed = trimBlanks(body);
  size_t first = trimmed.empty() ? body.size() : size_t(trimmed.data() - body.data());
  body.erase(first + trimmed.size());
  body.erase(0, first);
  if (step.Route == Step::Messages) {
    std::optional<Posted> posted = co_await messageWork(step.Session, std::move(body));
    abandon_ = nullptr;
    if (posted) co_await queueWaiting(*step.Session, *posted);
    bool gaveUp = posted && !posted->Waiting.empty() && requestStopped();
    unwatchRequest();
    // A poster that left while its messages waited gave them up: no 202 says
    // they were taken (a client that only closed its sending side still reads).
    if (gaveUp) co_return false;
    // A session that ended meanwhile took nothing: no 202 says it did.
    HTTPReply reply = !posted             ? (abandoned_ ? server_->Routes.shutDown()
                                                        : plainRefusal(500, "500 Internal Server Error"))
                      : posted->Refusal   ? std::move(*posted->Refusal)
                      : posted->SessionGone ? server_->Routes.unknownSession()
                                            : server_->Routes.accepted();
    posted.reset();
    prependFields(reply, step.Reply.Fields);
    std::string().swap(body);
    co_return co_await write(reply, version, keepAlive, false);
  }

  auto request = std::make_shared<StreamableRequest>(StreamableRequest{std::move(head), std::move(body)});
  std::optional<Outcome> outcome = co_await streamableWork(request);
  abandon_ = nullptr;
  unwatchRequest();
  if (!outcome) {
    outcome = Outcome(abandoned_ ? server_->Routes.shutDown() : plainRefusal(500, "500 Internal Server Error"));
  }
  if (outcome->Listen) {
    std::string noEvent;
    co_return co_await eventStream(version, step.Reply.Fields, *outcome->Listen, noEvent, request->Body);
  }
  prependFields(outcome->Reply, step.Reply.Fields);
  request.reset();  // the body is let go before the answer is written, unless work left behind holds it
  // The connection counts the answer as its own from here on.
  outcome->Held.release();
  co_return co_await write(outcome->Reply, version, keepAlive, false);
}

asio::awaitable<void> Connection::queueWaiting(EventQueue& session, Posted& posted) {
  std::deque<std::string>& events = posted.Waiting;
  while (!events.empty() && !requestStopped()) {
    uint64_t waiter = 0;
    size_t size = events.front().size();
    EventQueue::Offer offered = session.offer(events.front(), roomCall(), waiter);
    if (offered == EventQueue::Offer::Closed) {
      posted.SessionGone = true;
      co_return;
    }
    if (offered == EventQueue::Offer::Queued) {
      // The queued event holds its bytes now.
      events.pop_front();
      posted.Held.drop(size);
      continue;
    }
    // Woken by the room call (posted to this strand, so never before the wait
    // begins), by the client's close, or by the shutdown.
    wakeTimer_.expires_at(Clock::time_point::max());
    co_await wakeTimer_.async_wait(nothrow);
    // A room call made to a poster that gives up goes on to the next one.
    if (!session.withdraw(waiter) && requestStopped()) session.passRoom();
  }
}

asio::awaitable<bool> Connection::writeRaw(std::string_view bytes, bool chunk) {
  stream_.expires_at(after(opts().WriteTimeout));
  bool written = false;
  if (chunk) {
    auto [chunkError, chunkBytes] = co_await asio::async_write(stream_, http::make_chunk(asio::buffer(bytes)), nothrow);
    written = !chunkError;
  } else {
    auto [rawError, rawBytes] = co_await asio::async_write(stream_, asio::buffer(bytes), nothrow);
    written = !rawError;
  }
  co_return written;
}

void Connection::watchClose(std::shared_ptr<std::stop_source> stop) {
  stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), stop](error_code error) {
    if (error) return;
    // Readable: the client closed, or sent bytes that a stream has no use for.
    char scratch[4096];
    ssize_t n = ::recv(self->stream_.socket().native_handle(), scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      stop->request_stop();
      self->wakeTimer_.cancel();
      return;
    }
    self->watchClose(stop);
  });
}

asio::awaitable<bool> Connection::eventStream(unsigned version, const Fields& fields, const EventStream& stream,
                                              const std::string& firstEvent, const std::string& listenBody) {
  auto stop = std::make_shared<std::stop_source>();
  streamStop_ = stop;
  openStream_ = stream;
  if (stopping_) stop->request_stop();
  bool chunked = version >= 11;

  http::response<http::empty_body> response{http::status::ok, version};
  for (const auto& [name, value] : fields) response.set(name, value);
  response.set(http::field::content_type, "text/event-stream");
  response.set(http::field::cache_control, "no-cache");
  response.set("X-Accel-Buffering", "no");
  if (chunked) {
    response.chunked(true);
  } else {
    response.keep_alive(false);
  }
  http::response_serializer<http::empty_body> serializer{response};
  stream_.expires_at(after(opts().WriteTimeout));
  auto [headerError, headerBytes] = co_await http::async_write_header(stream_, serializer, nothrow);
  bool alive = !headerError;

  hookQueue(*stream.Queue);
  if (alive) watchClose(stop);
  if (alive && !firstEvent.empty()) {
    alive = co_await writeRaw(firstEvent, chunked);
  }
  listenDone_ = listenBody.empty();
  listenOpen_ = listenBody.empty();
  if (alive && !listenBody.empty()) {
    startListen(stop, stream.Queue, listenBody);
  }

  Clock::time_point nextKeepAlive = after(opts().KeepAlive);
  bool ended = false;  // the stream ends by itself (a listen error was sent)
  while (alive) {
    for (;;) {
      // The event holds its bytes until it is written, as the connection's own:
      // one that its client does not take may be closed for room (shed).
      std::optional<QueuedEvent> event = stream.Queue->take();
      if (!event) {
        break;
      }
      size_t before = held_.held();
      hold(before + event->Text.size(), true);
      event->Held.release();
      answeringSince_ = std::max<int64_t>(1, Clock::now().time_since_epoch().count());
      alive = co_await writeRaw(event->Text, chunked);
      answeringSince_ = 0;
      event.reset();
      hold(before, true);
      if (!alive) {
        break;
      }
      stream.Queue->noteWritten();
    }
    if (!alive) {
      break;
    }
    if (listenDone_ && !listenOpen_) {
      ended = true;
      break;
    }
    if (stop->stop_requested()) break;
    if (Clock::now() >= nextKeepAlive) {
      alive = co_await writeRaw(kKeepAliveComment, chunked);
      nextKeepAlive = after(opts().KeepAlive);
      continue;
    }
    wakeTimer_.expires_at(nextKeepAlive);
    co_await wakeTimer_.async_wait(nothrow);
  }

  stop->request_stop();
  openStream_.reset();
  server_->Routes.closeStream(stream);
  error_code ignored;
  stream_.socket().cancel(ignored);
  if (alive && chunked && (ended || stopping_)) {
    co_await writeRaw("0\r\n\r\n", false);
  }
  streamStop_.reset();
  co_return false;
}

asio::awaitable<void> runConnection(std::shared_ptr<Connection> connection) {
  try {
    co_await connection->run();
  } catch (...) {
    connection->abort();
  }
}

// A connection beyond the bound: the refusal, then what the client sent is read
// and dropped for a moment, so that the close does not reset the connection
// before the client reads the answer.
asio::awaitable<void> refuseConnection(std::shared_ptr<HTTPServer::Impl> server, std::shared_ptr<beast::tcp_stream> stream) {
  try {
    stream->expires_after(std::chrono::seconds(1));
    auto [writeError, written] = co_await asio::async_write(*stream, asio::buffer(server->Refusal), nothrow);
    if (!writeError) {
      error_code ignored;
      stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
      char scratch[4096];
      size_t drained = 0;
      while (drained < kDrainLimit) {
        auto [readError, readBytes] = co_await stream->async_read_some(asio::buffer(scratch), nothrow);
        if (readError) {
          break;
        }
        drained += readBytes;
      }
    }
  } catch (...) {
    server->logPanic("the refusal of a connection");
  }
  stream->close();
  --server->Refusing;
}

std::shared_ptr<Connection> HTTPServer::Impl::roomFor(bool& open) {
  std::lock_guard lock(Mu);
  open = Live.size() - Evicting < MaxConnections;
  if (open || Evicting >= kMostEvicting) return nullptr;
  Connection* longest = nullptr;
  for (const auto& [raw, weak] : Live) {
    // A connection whose destructor waits for the lock is still whole.
    int64_t since = raw->waitingSince();
    if (!raw->Evicted && since > 0 && (longest == nullptr || since < longest->waitingSince())) longest = raw;
  }
  // The reference is released by the caller, outside the lock (the destructor
  // takes it); a connection being destroyed gives none.
  return longest != nullptr ? Live[longest].lock() : nullptr;
}

auto HTTPServer::Impl::evicted(std::shared_ptr<Connection> victim) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [self = shared_from_this(), victim = std::move(victim)](auto handler) mutable {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        victim->evict([self, shared](bool closed) {
          asio::post(self->AcceptStrand, [shared, closed]() mutable { (*shared)(closed); });
        });
      },
      asio::use_awaitable);
}

void HTTPServer::Impl::refuse(tcp::socket socket) {
  if (Refusing.fetch_add(1) >= kMostRefusing) {
    --Refusing;
    error_code ignored;
    socket.close(ignored);
    return;
  }
  auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  asio::co_spawn(stream->get_executor(), refuseConnection(shared_from_this(), stream), asio::detached);
}

bool HTTPServer::Impl::shedFor(const Connection* requester, std::string_view peer, int64_t since, size_t holds,
                               size_t more) {
  std::vector<std::shared_ptr<Connection>> victims;
  {
    std::lock_guard lock(Mu);
    struct Holder {
      Connection* Raw;
      std::weak_ptr<Connection> Weak;
      int64_t Since;  // when its unfinished request began, or its answer began to be written
      bool Unfinished;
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
        holders.push_back({raw, weak, began, true});
      } else if (answering > 0) {
        holders.push_back({raw, weak, answering, false});
      }
    }
    if (holders.empty()) return false;
    // The share is of what the connections hold between them, and the asker's
    // answer: the other answers being built and the events waiting on queues are nobody's here.
    int64_t beside = int64_t(std::min<size_t>(holds, size_t(MaxInFlight)));
    attributed += beside;
    int64_t wanted = perPeer[peer] + beside + int64_t(std::min<size_t>(more, size_t(MaxInFlight)));
    std::vector<int64_t> wants;
    for (const auto& [address, held] : perPeer) wants.push_back(address == peer ? wanted : held);
    int64_t share = fairShare(std::move(wants), MaxInFlight - std::max<int64_t>(0, InFlight.load() - attributed));
    bool within = wanted <= share;
    // (- its address's bytes, since, it) of each that may be closed
    std::vector<std::tuple<int64_t, int64_t, Connection*, const std::weak_ptr<Connection>*>> closable;
    for (const Holder& holder : holders) {
      int64_t its = perPeer[holder.Raw->peer()];
      bool same = holder.Raw->peer() == peer;
      bool older = since > 0 && holder.Unfinished && holder.Since < since;
      if ((within && its > share) || (older && (within || same || its > share))) {
        closable.emplace_back(-its, holder.Since, holder.Raw, &holder.Weak);
      }
    }
    std::sort(closable.begin(), closable.end(), [](const auto& a, const auto& b) {
      return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a)) <
             std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b));
    });
    int64_t shortfall = std::max<int64_t>(1, InFlight.load() + int64_t(more) - MaxInFlight);
    int64_t found = 0;
    for (const auto& [heaviest, began, raw, weak] : closable) {
      if (found >= shortfall) break;
      found += int64_t(raw->heldNow());
      // The reference is released outside the lock (the destructor takes it).
      if (auto victim = weak->lock()) victims.push_back(std::move(victim));
    }
  }
  if (victims.empty()) return false;
  for (auto& victim : victims) victim->shed();
  victims.clear();
  return true;
}

bool HTTPServer::Impl::roomForAnswer(std::string_view peer, size_t holds, size_t bytes,
                                     const std::function<bool()>& fits) {
  for (int round = 0; round < kShedRounds; ++round) {
    if (!shedFor(nullptr, peer, 0, holds, std::max<size_t>(bytes, 1))) return false;
    std::this_thread::sleep_for(kShedPause);
    if (fits()) return true;
  }
  return false;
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

std::vector<std::shared_ptr<Connection>> HTTPServer::Impl::connections() {
  std::vector<std::shared_ptr<Connection>> out;
  for (auto& [raw, weak] : Live) {
    if (auto connection = weak.lock()) out.push_back(std::move(connection));
  }
  return out;
}

asio::awaitable<void> HTTPServer::Impl::accept() {
  for (;;) {
    auto [error, socket] = co_await Acceptor.async_accept(asio::make_strand(Ioc), nothrow);
    if (Stopping) break;
    if (error) {
      // Out of descriptors: wait for connections to close instead of giving up.
      if (error == asio::error::no_descriptors || error == asio::error::connection_aborted) {
        asio::steady_timer pause(Ioc, std::chrono::milliseconds(50));
        co_await pause.async_wait(nothrow);
        continue;
      }
      std::lock_guard lock(Mu);
      AcceptError = Error("accept: " + error.message());
      Ioc.stop();
      break;
    }
    // At the bound, the connection that has waited the longest (idle, or with an
    // unfinished head or body) closes for the new one; one whose request came meanwhile
    // is passed over for the next.
    bool admitted = false;
    for (int attempt = 0; attempt < 8 && !admitted; ++attempt) {
      std::shared_ptr<Connection> victim = roomFor(admitted);
      if (admitted || !victim) break;
      admitted = co_await evicted(std::move(victim));
    }
    if (!admitted) {
      refuse(std::move(socket));
      continue;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(shared_from_this(), std::move(socket));
    {
      std::lock_guard lock(Mu);
      Live.emplace(connection.get(), connection);
    }
    asio::co_spawn(connection->executor(), runConnection(connection), asio::detached);
  }
}

HTTPServer::HTTPServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HTTPServer::~HTTPServer() {
  if (impl_) shutdown(Seconds(0));
}

Result<std::unique_ptr<HTTPServer>> HTTPServer::listen(Server& server, const HTTPOptions& options,
                                                       const std::string& host, const std::string& port) {
  auto impl = std::make_shared<Impl>(server, options);
  std::string address = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  error_code error;
  tcp::resolver resolver(impl->Ioc);
  auto endpoints = resolver.resolve(host, port, tcp::resolver::passive | tcp::resolver::numeric_service, error);
  if (error) return Error("listen tcp " + address + ": " + error.message());
  if (endpoints.empty()) return Error("listen tcp " + address + ": no address");
  tcp::endpoint endpoint = endpoints.begin()->endpoint();
  tcp::acceptor& acceptor = impl->Acceptor;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return Error("listen tcp " + address + ": " + error.message());
  return std::unique_ptr<HTTPServer>(new HTTPServer(std::move(impl)));
}

std::string HTTPServer::address() const {
  error_code error;
  tcp::endpoint endpoint = impl_->Acceptor.local_endpoint(error);
  if (error) return "";
  std::string host = endpoint.address().to_string();
  if (endpoint.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

Status HTTPServer::serve() {
  {
    std::lock_guard lock(impl_->Mu);
    if (impl_->Stopping) return {};
    impl_->Serving = true;
  }
  impl_->Guard.emplace(impl_->Ioc.get_executor());
  asio::co_spawn(impl_->AcceptStrand, impl_->accept(), asio::detached);
  // A handler that throws loses what it served (its connection ends), not the server; the log gets its line.
  auto runIO = [impl = impl_.get()] {
    for (;;) {
      try {
        impl->Ioc.run();
        return;
      } catch (...) {
        impl->logPanic("an I/O handler");
      }
    }
  };
  // A few threads carry every connection's I/O; nothing on them blocks.
  unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < count; ++i) threads.emplace_back(runIO);
  runIO();
  for (std::thread& thread : threads) thread.join();
  std::lock_guard lock(impl_->Mu);
  impl_->Serving = false;
  impl_->Changed.notify_all();
  if (impl_->AcceptError) return *impl_->AcceptError;
  return {};
}

bool HTTPServer::shutdown(std::chrono::seconds deadline) {
  Clock::time_point until = after(deadline);
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(impl_->Mu);
    // Once is enough; a later call (the destructor's) has nothing left to do.
    if (impl_->Stopping.exchange(true)) return impl_->Pool.busy() == 0;
    connections = impl_->connections();
  }
  // Handlers queued on the context hold no reference to it: one that never runs
  // would keep it alive for ever.
  Impl* impl = impl_.get();
  asio::post(impl->AcceptStrand, [impl] {
    error_code ignored;
    impl->Acceptor.close(ignored);
  });
  // The connections are let go outside the lock: the last reference's destructor takes it.
  for (auto& connection : connections) connection->stop();
  connections.clear();
  {
    std::unique_lock lock(impl_->Mu);
    impl_->Changed.wait_until(lock, until, [&] { return impl_->Live.empty(); });
    connections = impl_->connections();
  }
  // Past the deadline: what is still at work is answered and left behind.
  for (auto& connection : connections) connection->abandon();
  connections.clear();
  std::unique_lock lock(impl_->Mu);
  impl_->Changed.wait_for(lock, kAbandonGrace, [&] { return impl_->Live.empty(); });
  asio::post(impl->Ioc, [impl] { impl->Guard.reset(); });
  // What is left pending ends within moments.
  if (!impl_->Changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return !impl_->Serving; })) {
    impl_->Ioc.stop();
  }
  impl_->Changed.wait(lock, [&] { return !impl_->Serving; });
  return impl_->Pool.busy() == 0;
}

size_t HTTPServer::connections() const {
  std::lock_guard lock(impl_->Mu);
  return impl_->Live.size();
}

int64_t HTTPServer::bytesInFlight() const { return impl_->InFlight.load(); }

}  // namespace pelg::mcp
