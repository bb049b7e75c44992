// The connection side of the HTTP transports on Asio and Beast (with
// http_bytes.cc, the socket-free reading, the only files that include them). Each connection is one coroutine on its own strand; work
// that may block (the protocol core, posters waiting for room on a stream) runs
// on the worker pool and resumes the coroutine when done.

#include "mcp/http_server.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <thread>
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

#include "mcp/http_messages.h"
#include "mcp/http_routes.h"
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
// Most threads for blocking work; more tasks than this wait for one to finish.
constexpr size_t kMaxWorkers = 1024;
constexpr std::string_view kKeepAliveComment = ":\n\n";
// Most bytes read and dropped after the last answer of a connection.
constexpr size_t kDrainLimit = 1 << 20;

// Now plus the duration, held at the clock's end instead of overflowing: the
// time-outs may be set to hundreds of years.
Clock::time_point after(Seconds duration) {
  Clock::time_point now = Clock::now();
  if (duration >= std::chrono::duration_cast<Seconds>(Clock::time_point::max() - now)) return Clock::time_point::max();
  return now + duration;
}

}  // namespace

class Connection;

class HTTPServer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(Server& server, const HTTPOptions& options) : Routes(server, options), Pool(kMaxWorkers) {}

  asio::io_context Ioc;
  tcp::acceptor Acceptor{Ioc};
  HTTPRoutes Routes;
  WorkerPool Pool;
  std::atomic<bool> Stopping{false};

  mutable std::mutex Mu;
  std::condition_variable Changed;
  std::map<Connection*, std::weak_ptr<Connection>> Live;
  bool Serving = false;
  std::optional<Error> AcceptError;
  // Keeps the I/O threads running while nothing is pending; released at shutdown
  // so that they end once the last handler ran (and with it every connection).
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Guard;

  asio::awaitable<void> accept();
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<HTTPServer::Impl> server, tcp::socket socket)
      : server_(std::move(server)), stream_(std::move(socket)), wakeTimer_(stream_.get_executor()) {}

  asio::awaitable<void> run();
  auto executor() { return stream_.get_executor(); }
  /// From any thread: the server is shutting down.
  void stop();

 private:
  const HTTPOptions& opts() const { return server_->Routes.options(); }
  asio::awaitable<bool> serveRequest(http::request_parser<http::empty_body>& parser);
  asio::awaitable<bool> write(HTTPReply& reply, unsigned version, bool keepAlive, bool headOnly);
  asio::awaitable<bool> writeRaw(std::string_view bytes, bool chunk);
  asio::awaitable<bool> eventStream(unsigned version, const Fields& fields, const EventStream& stream,
                                    const std::string& firstEvent, const std::string& listenBody);
  void watchClose(std::shared_ptr<std::stop_source> stop);
  /// A new cancellation for the request about to be handled, requested when the
  /// client closes its side before the answer (a following request's bytes end the watch).
  std::shared_ptr<std::stop_source> watchRequest();
  void watchRequest(std::shared_ptr<std::stop_source> stop);
  /// Ends the watch of watchRequest once the answer is ready.
  void unwatchRequest();
  void wake();
  // The closures handed to other threads are made here, outside the coroutines:
  // GCC 12 mishandles lambdas that copy a coroutine's locals.
  auto messageWork(std::shared_ptr<EventQueue> session, std::string body);
  auto streamableWork(const HTTPHead* head, const std::string* body);
  void startListen(std::shared_ptr<std::stop_source> stop, std::shared_ptr<EventQueue> queue, std::string body);
  void hookQueue(EventQueue& queue);
  void armBodyDeadline(asio::steady_timer& deadline, std::shared_ptr<bool> late);
  /// Runs fn on the worker pool and resumes with its result (nothing when it threw).
  template <class T, class Fn>
  auto blocking(Fn fn);

  std::shared_ptr<HTTPServer::Impl> server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  asio::steady_timer wakeTimer_;
  // The state below is touched only on the connection's strand.
  bool idle_ = true;
  bool stopping_ = false;
  // The cancellation of the request being handled: the client went away, or the
  // server is shutting down.
  std::shared_ptr<std::stop_source> requestStop_;
  std::shared_ptr<std::stop_source> streamStop_;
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
      [server, strand, fn = std::move(fn)](auto handler) mutable {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        server->Pool.submit([server, strand, shared, fn = std::move(fn)]() mutable {
          std::optional<T> value;
          try {
            value = fn();
          } catch (...) {
          }
          asio::post(strand, [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); });
        });
      },
      asio::use_awaitable);
}

void Connection::stop() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    self->stopping_ = true;
    if (self->requestStop_) self->requestStop_->request_stop();
    if (self->streamStop_) {
      self->streamStop_->request_stop();
      self->wakeTimer_.cancel();
    } else if (self->idle_) {
      self->stream_.close();
    }
  });
}

void Connection::wake() {
  asio::post(stream_.get_executor(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->wakeTimer_.cancel();
  });
}

auto Connection::messageWork(std::shared_ptr<EventQueue> session, std::string body) {
  HTTPRoutes* routes = &server_->Routes;
  std::shared_ptr<std::stop_source> stop = watchRequest();
  return blocking<HTTPReply>([routes, session = std::move(session), body = std::move(body), stop] {
    return routes->message(*session, body, stop->get_token());
  });
}

auto Connection::streamableWork(const HTTPHead* head, const std::string* body) {
  HTTPRoutes* routes = &server_->Routes;
  std::shared_ptr<std::stop_source> stop = watchRequest();
  return blocking<Outcome>([routes, head, body, stop] { return routes->streamable(*head, *body, stop->get_token()); });
}

void Connection::startListen(std::shared_ptr<std::stop_source> stop, std::shared_ptr<EventQueue> queue,
                             std::string body) {
  server_->Pool.submit([self = shared_from_this(), queue = std::move(queue), body = std::move(body), stop] {
    bool open = false;
    try {
      open = self->server_->Routes.listen(body, *queue, stop->get_token());
    } catch (...) {
    }
    asio::post(self->stream_.get_executor(), [self, open] {
      self->listenDone_ = true;
      self->listenOpen_ = open;
      self->wakeTimer_.cancel();
    });
  });
}

void Connection::hookQueue(EventQueue& queue) {
  queue.onPush([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->wake();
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
  if (stopping_) stop->request_stop();
  watchRequest(stop);
  return stop;
}

void Connection::watchRequest(std::shared_ptr<std::stop_source> stop) {
  stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), stop](error_code error) {
    if (error || self->requestStop_ != stop) return;
    char probe;
    ssize_t n = ::recv(self->stream_.socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      stop->request_stop();
    } else if (n < 0) {
      self->watchRequest(stop);
    }
  });
}

void Connection::unwatchRequest() {
  requestStop_.reset();
  error_code ignored;
  stream_.socket().cancel(ignored);
}

asio::awaitable<void> Connection::run() {
  bool first = true;
  for (;;) {
    idle_ = true;
    if (stopping_ || server_->Stopping) break;
    if (buffer_.size() == 0) {
      // A new connection has the header time-out for its first byte; a kept-alive one the idle time-out.
      stream_.expires_at(after(first ? opts().HeaderTimeout : opts().IdleTimeout));
      auto [readError, readBytes] = co_await stream_.async_read_some(buffer_.prepare(4096), nothrow);
      if (readError) {
        break;
      }
      buffer_.commit(readBytes);
    }
    idle_ = false;
    first = false;
    stream_.expires_at(after(opts().HeaderTimeout));
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);
    auto [error, headerBytes] = co_await http::async_read_header(stream_, buffer_, parser, nothrow);
    if (error == http::error::header_limit) {
      HTTPReply refusal = plainRefusal(431, "431 Request Header Fields Too Large");
      co_await write(refusal, 11, false, false);
      break;
    }
    if (error && error.category() == http::make_error_code(http::error::end_of_stream).category() &&
        error != http::error::end_of_stream && error != http::error::partial_message) {
      HTTPReply refusal = plainRefusal(400, "400 Bad Request");
      co_await write(refusal, 11, false, false);
      break;
    }
    if (error) break;
    bool again = co_await serveRequest(parser);
    if (!again) {
      break;
    }
  }
  // A half close, then what the client still sends is read and dropped for a
  // moment: closing with unread bytes (a body that was refused) would reset the
  // connection, and the client could lose the answer it has not read yet.
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_at(after(Seconds(1)));
  size_t drained = 0;
  while (unreadBody_ && drained < kDrainLimit) {
    buffer_.clear();
    auto [drainError, drainBytes] = co_await stream_.async_read_some(buffer_.prepare(16384), nothrow);
    if (drainError) {
      break;
    }
    drained += drainBytes;
  }
  stream_.close();
  std::lock_guard lock(server_->Mu);
  server_->Live.erase(this);
  server_->Changed.notify_all();
}

asio::awaitable<bool> Connection::write(HTTPReply& reply, unsigned version, bool keepAlive, bool headOnly) {
  keepAlive = keepAlive && !reply.Close && !stopping_;
  http::response<http::string_body> response = responseOf(std::move(reply), version, keepAlive);
  stream_.expires_at(after(opts().WriteTimeout));
  bool written = false;
  if (headOnly) {
    http::response<http::empty_body> headerOnly{response.base()};
    auto [headError, headBytes] = co_await http::async_write(stream_, headerOnly, nothrow);
    written = !headError;
  } else {
    auto [fullError, fullBytes] = co_await http::async_write(stream_, response, nothrow);
    written = !fullError;
  }
  co_return written && keepAlive;
}

asio::awaitable<bool> Connection::serveRequest(http::request_parser<http::empty_body>& parser) {
  HTTPHead head = headOf(parser);
  unsigned version = parser.get().version();
  bool keepAlive = parser.get().keep_alive();
  Step step = server_->Routes.begin(head);
  if (step.Kind == Step::Answer) {
    // A body left unread cannot be told from the next request: close after the answer.
    bool unread = !parser.is_done();
    unreadBody_ = unread;
    co_return co_await write(step.Reply, version, keepAlive && !unread, head.Method == "HEAD");
  }
  if (step.Kind == Step::SSEStream) {
    Result<EventStream, HTTPReply> opened = server_->Routes.openSession();
    if (!opened) {
      prependFields(opened.error(), step.Reply.Fields);
      co_return co_await write(opened.error(), version, keepAlive && parser.is_done(), false);
    }
    const EventStream& stream = *opened;
    std::string endpoint = HTTPRoutes::endpointEvent(stream.SessionId);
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
  http::request_parser<http::string_body> bodyParser{std::move(parser)};
  bodyParser.body_limit(uint64_t(options.MaxBodyBytes));
  if (!refusal && !bodyParser.is_done()) {
    // The body's own deadline cancels the read instead of closing the socket, so
    // that the 408 can still be written.
    stream_.expires_never();
    asio::steady_timer deadline(stream_.get_executor());
    deadline.expires_at(after(options.ReadTimeout));
    auto late = std::make_shared<bool>(false);
    armBodyDeadline(deadline, late);
    auto [error, bodyBytes] = co_await http::async_read(stream_, buffer_, bodyParser, nothrow);
    deadline.cancel();
    if (*late) {
      refusal = server_->Routes.bodyTooSlow();
    } else if (error == http::error::body_limit) {
      refusal = server_->Routes.bodyTooLarge();
    } else if (error) {
      refusal = server_->Routes.bodyUnreadable(error.message());
    }
  }
  if (refusal) {
    unreadBody_ = !bodyParser.is_done();
    prependFields(*refusal, step.Reply.Fields);
    co_return co_await write(*refusal, version, false, false);
  }
  std::string body(trimBlanks(bodyParser.get().body()));
  if (step.Route == Step::Messages) {
    std::optional<HTTPReply> reply = co_await messageWork(step.Session, body);
    unwatchRequest();
    if (!reply) reply = plainRefusal(500, "500 Internal Server Error");
    prependFields(*reply, step.Reply.Fields);
    co_return co_await write(*reply, version, keepAlive, false);
  }

  std::optional<Outcome> outcome = co_await streamableWork(&head, &body);
  unwatchRequest();
  if (!outcome) outcome = Outcome(plainRefusal(500, "500 Internal Server Error"));
  if (outcome->Listen) {
    std::string noEvent;
    co_return co_await eventStream(version, step.Reply.Fields, *outcome->Listen, noEvent, body);
  }
  prependFields(outcome->Reply, step.Reply.Fields);
  co_return co_await write(outcome->Reply, version, keepAlive, false);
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
      std::optional<std::string> event = stream.Queue->pop();
      if (!event) {
        break;
      }
      alive = co_await writeRaw(*event, chunked);
      if (!alive) {
        break;
      }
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
  server_->Routes.closeStream(stream);
  error_code ignored;
  stream_.socket().cancel(ignored);
  if (alive && chunked && (ended || stopping_)) {
    co_await writeRaw("0\r\n\r\n", false);
  }
  streamStop_.reset();
  co_return false;
}

asio::awaitable<void> runConnection(std::shared_ptr<Connection> connection) { co_await connection->run(); }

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
  asio::co_spawn(impl_->Ioc, impl_->accept(), asio::detached);
  // A few threads carry every connection's I/O; nothing on them blocks.
  unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < count; ++i) threads.emplace_back([this] { impl_->Ioc.run(); });
  impl_->Ioc.run();
  for (std::thread& thread : threads) thread.join();
  std::lock_guard lock(impl_->Mu);
  impl_->Serving = false;
  impl_->Changed.notify_all();
  if (impl_->AcceptError) return *impl_->AcceptError;
  return {};
}

void HTTPServer::shutdown(std::chrono::seconds deadline) {
  Clock::time_point until = after(deadline);
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(impl_->Mu);
    // Once is enough; a later call (the destructor's) has nothing left to do.
    if (impl_->Stopping.exchange(true)) return;
    for (auto& [raw, weak] : impl_->Live) {
      if (auto connection = weak.lock()) connections.push_back(std::move(connection));
    }
  }
  // Handlers queued on the context hold no reference to it: one that never runs
  // would keep it alive for ever.
  Impl* impl = impl_.get();
  asio::post(impl->Ioc, [impl] {
    error_code ignored;
    impl->Acceptor.close(ignored);
  });
  for (auto& connection : connections) connection->stop();
  connections.clear();
  std::unique_lock lock(impl_->Mu);
  impl_->Changed.wait_until(lock, until, [&] { return impl_->Live.empty(); });
  asio::post(impl->Ioc, [impl] { impl->Guard.reset(); });
  // What is left pending ends within moments; a request still running past the
  // deadline is left behind.
  if (!impl_->Changed.wait_until(lock, std::max(until, Clock::now() + std::chrono::milliseconds(200)),
                                 [&] { return !impl_->Serving; })) {
    impl_->Ioc.stop();
  }
  impl_->Changed.wait(lock, [&] { return !impl_->Serving; });
}

size_t HTTPServer::connections() const {
  std::lock_guard lock(impl_->Mu);
  return impl_->Live.size();
}

}  // namespace pelg::mcp
