// The request loop of one HTTP connection, on its own strand: the protocol
// core, which may block, runs on the worker pool and resumes the coroutine when
// done.

#include "mcp/http_connection.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "mcp/http_messages.h"
#include "mcp/http_routes.h"
#include "mcp/http_server_impl.h"
#include "platform/text.h"

namespace pelg::mcp {

namespace {

// A connection's read buffer larger than this after a request (a large head)
// is given back rather than kept for the connection's life.
constexpr size_t kKeptBufferBytes = 64 << 10;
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

Connection::Connection(std::shared_ptr<HTTPServer::Impl> server, tcp::socket socket)
    : server_(std::move(server)),
      stream_(std::move(socket)),
      wakeTimer_(stream_.get_executor()),
      progressTimer_(stream_.get_executor()),
      peer_(peerOf(stream_.socket())),
      held_(server_->InFlight, server_->MaxInFlight, &server_->PeakInFlight),
      addressHeld_(server_->heldOf(peer_)) {}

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
  if (claimed_ > 0) server_->claim(this, 0, INT64_MAX);
  *addressHeld_ -= int64_t(held_.held());
  std::lock_guard lock(server_->Mu);
  std::erase_if(server_->Streams, [this](const auto& stream) { return stream.second == this; });
  // (A post that ends with an exception has not said that it no longer waits.)
  for (auto& [queue, posters] : server_->PostsWaiting) std::erase(posters, this);
  std::erase_if(server_->PostsWaiting, [](const auto& stream) { return stream.second.empty(); });
  for (auto& [peer, posters] : server_->PostsWaitingOf) std::erase(posters, this);
  std::erase_if(server_->PostsWaitingOf, [](const auto& address) { return address.second.empty(); });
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
    if (self->phase_ == Phase::Posting && !self->shed_) {
      // A post waiting for room gives its answer up, is answered 503 and closes.
      {
        std::lock_guard lock(self->server_->Mu);
        self->Evicted = true;
        ++self->server_->Evicting;
      }
      self->shed_ = true;
      self->wakeTimer_.cancel();
      done(true);
      return;
    }
    if (self->phase_ == Phase::Busy || self->phase_ == Phase::Posting || self->evicting_) {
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
    int64_t keptBack = server_->Claimed.load() - claimed_;
    if (keptBack > 0 && addressHeld_->load() <= server_->ClaimLevel.load()) keptBack = 0;
    holds = held_.add(bytes - held, keptBack);
  }
  *addressHeld_ += int64_t(held_.held()) - int64_t(held);
  return holds;
}

asio::awaitable<bool> Connection::holdArriving(size_t bytes) {
  if (hold(bytes)) co_return true;
  asio::steady_timer pause(stream_.get_executor());
  bool held = false;
  for (Clock::time_point until = Clock::now() + kRoomWait; !shed_ && Clock::now() < until;) {
    Shedding shedding = server_->shedFor(this, peer_, unfinishedSince(), 0, bytes - held_.held());
    if (!shedding.Closed && !shedding.Awaiting) break;
    // What others let go is this request's: their next bytes wait for room of their own.
    claimed_ = int64_t(std::min<size_t>(bytes - held_.held(), size_t(server_->MaxInFlight)));
    server_->claim(this, claimed_, addressHeld_->load());
    pause.expires_after(kShedPause);
    co_await pause.async_wait(nothrow);
    // Closed for a new connection meanwhile: what it holds goes with it.
    if (evicting_ && settleEviction(0)) break;
    held = hold(bytes);
    if (held) break;
  }
  if (claimed_ > 0) server_->claim(this, 0, INT64_MAX);
  claimed_ = 0;
  co_return held;
}

void Connection::dropRequestBytes() {
  buffer_.clear();
  buffer_.shrink_to_fit();
  hold(0, true);
}

void Connection::beginUnfinished(bool body) {
  int64_t now = std::max<int64_t>(1, Clock::now().time_since_epoch().count());
  if (!body) requestBegan_ = now;
  progressAt_ = server_->clockTicks();
  arrivedSinceProgress_ = 0;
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
  clientLeft_ = false;
  if (stopping_) stop->request_stop();
  watchRequest(stop);
  return callStop_;
}

void Connection::watchRequest(std::shared_ptr<std::stop_source> stop) {
  stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), stop](error_code error) {
    if (error || self->requestStop_ != stop) return;
    char probe;
    ssize_t n = ::recv(self->stream_.socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      // The end of its sending side, or a reset: the client has gone.
      self->clientLeft_ = true;
      self->stopRequest(stop);
    } else if (n < 0) {
      self->watchRequest(stop);
    }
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
  error_code ignored;
  stream_.socket().cancel(ignored);
}

void Connection::arrived(size_t bytes) {
  arrivedSinceProgress_ += bytes;
  if (arrivedSinceProgress_ < kProgressBytes) return;
  arrivedSinceProgress_ = 0;
  progressAt_ = server_->clockTicks();
}

asio::awaitable<bool> Connection::send(std::vector<asio::const_buffer> bytes) {
  beast::buffers_suffix<std::vector<asio::const_buffer>> rest(std::move(bytes));
  // The watch of progress stands in for the stream's own deadline, which would cover the whole.
  stream_.expires_never();
  ++write_;
  writing_ = true;
  written_ = taken_ = takenAtProgress_ = 0;
  tookAt_ = server_->clockTicks();
  progressAt_ = tookAt_;
  watchWrite();
  bool sent = true;
  while (beast::buffer_bytes(rest) > 0) {
    auto [error, bytesWritten] = co_await stream_.async_write_some(rest, nothrow);
    if (error) {
      sent = false;
      break;
    }
    rest.consume(bytesWritten);
    wrote(bytesWritten);
  }
  writing_ = false;
  progressTimer_.cancel();
  co_return sent;
}

std::vector<asio::const_buffer> Connection::bytesOf(std::string_view first, std::string_view second) {
  std::vector<asio::const_buffer> bytes;
  for (std::string_view text : {first, second}) {
    if (!text.empty()) bytes.push_back(asio::buffer(text));
  }
  return bytes;
}

void Connection::wrote(size_t bytes) {
  // The system took them: its send queue had room, which the client's reading made
  // (the first write into an empty queue aside).
  written_ += bytes;
  tookAt_ = server_->clockTicks();
  progressAt_ = tookAt_;
}

void Connection::watchWrite() {
  // (The write time-out is of whole seconds, never shorter than the pause.)
  progressTimer_.expires_after(kProgressCheck);
  progressTimer_.async_wait([self = shared_from_this(), write = write_](error_code error) {
    if (!error) self->checkWrite(write);
  });
}

void Connection::checkWrite(uint64_t write) {
  if (!writing_ || write != write_) return;
  int64_t now = server_->clockTicks();
  int queued = 0;
  if (::ioctl(stream_.socket().native_handle(), SIOCOUTQ, &queued) == 0 && queued >= 0) {
    uint64_t taken = written_ - std::min<uint64_t>(written_, uint64_t(queued));
    if (taken > taken_) {
      taken_ = taken;
      tookAt_ = now;
    }
    if (taken >= takenAtProgress_ + kProgressBytes) {
      takenAtProgress_ = taken;
      progressAt_ = now;
    }
  }
  if (now - tookAt_ >= ticksOf(opts().WriteTimeout)) {
    // Nothing taken for the time-out: the write fails, and the reset drops what the
    // system still holds to send.
    error_code ignored;
    stream_.socket().set_option(asio::socket_base::linger(true, 0), ignored);
    stream_.close();
    return;
  }
  watchWrite();
}

template <class Parser>
asio::awaitable<error_code> Connection::readInto(Parser& parser, bool whole) {
  for (;;) {
    if (shed_) co_return kBeyondInFlight;
    // A request holds what it sent: the bytes read, and the room that the body
    // taken from them takes in memory, held before it is taken (the bytes read
    // go from the buffer into the body, which the buffer's room is left for).
    // Its hold only grows: the body keeps its room as it grows.
    size_t holding = buffer_.size();
    if constexpr (std::is_same_v<Parser, BodyParser>) {
      const BodyPieces& body = parser.get().body();
      holding = std::max(buffer_.size() + body.room(), body.roomFor(buffer_.size()));
    }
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
    if constexpr (std::is_same_v<Parser, BodyParser>) parser.get().body().makeRoom(buffer_.size());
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
    arrived(readBytes);
  }
}

asio::awaitable<void> Connection::run() {
  bool first = true;
  for (;;) {
    if (stopping_ || server_->Stopping) break;
    if (buffer_.size() == 0) {
      // A new connection has the header time-out for its first byte; a kept-alive one the idle time-out.
      stream_.expires_at(timeAfter(first ? opts().HeaderTimeout : opts().IdleTimeout));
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
    stream_.expires_at(timeAfter(opts().HeaderTimeout));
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
  stream_.expires_at(timeAfter(Seconds(1)));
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
  std::string head = headText(response.base());
  // Until it is written, an answer that its client does not take may be closed for room (shed).
  answeringSince_ = std::max<int64_t>(1, Clock::now().time_since_epoch().count());
  bool written = co_await send(bytesOf(head, headOnly ? std::string_view() : std::string_view(response.body())));
  // The answer's bytes go before the mark that it may be closed for room: a
  // request that needs the room never finds them held by nothing it may close.
  hold(buffer_.size(), true);
  answeringSince_ = 0;
  co_return written && keepAlive;
}

asio::awaitable<bool> Connection::serveRequest(HeadParser& parser) {
  HTTPHead head = headOf(parser);
  head.Peer = peer_;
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
  } else if (step.Route == Step::Messages && server_->postsAtBound(step.Session.get(), peer_)) {
    refusal = postRefusal(PostRefused::AtBound);
  } else if (!parser.is_done() && isExpectContinue(head)) {
    std::string goOn = headText(http::response<http::empty_body>{http::status::continue_, version}.base());
    if (!co_await send(bytesOf(goOn))) co_return false;
  }
  BodyParser bodyParser{std::move(parser)};
  bodyParser.body_limit(uint64_t(options.MaxBodyBytes));
  // (The parser tells the body its length only once the body's first bytes are read.)
  if (bodyParser.content_length()) bodyParser.get().body().declare(*bodyParser.content_length());
  if (!refusal && !bodyParser.is_done()) {
    // The body's own deadline cancels the read instead of closing the socket, so
    // that the 408 can still be written.
    stream_.expires_never();
    asio::steady_timer deadline(stream_.get_executor());
    deadline.expires_at(timeAfter(options.ReadTimeout));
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
    bodyParser.get().body().clear();
    dropRequestBytes();
    prependFields(*refusal, step.Reply.Fields);
    co_return co_await write(*refusal, version, false, false);
  }
  // The body is taken whole, then trimmed in place: a copy would hold it twice. While
  // it is joined, its pieces and its text are held both.
  hold(held_.held() + bodyParser.get().body().size(), true);
  std::string body = bodyParser.get().body().take();
  hold(buffer_.size() + body.size(), true);
  // A body of blanks only trims to a view of nothing, which points into no text.
  std::string_view trimmed = trimBlanks(body);
  size_t first = trimmed.empty() ? body.size() : size_t(trimmed.data() - body.data());
  body.erase(first + trimmed.size());
  body.erase(0, first);
  if (step.Route == Step::Messages) {
    std::optional<HTTPReply> reply = co_await postMessage(step.Session, std::move(body));
    // A poster that left gave its messages up: no answer says they were taken.
    if (!reply) co_return false;
    prependFields(*reply, step.Reply.Fields);
    co_return co_await write(*reply, version, keepAlive, false);
  }

  auto request = std::make_shared<StreamableRequest>(StreamableRequest{std::move(head), std::move(body)});
  std::optional<Outcome> outcome = co_await streamableWork(request);
  abandon_ = nullptr;
  unwatchRequest();
  if (!outcome) {
    outcome = Outcome(abandoned_ ? server_->Routes.shutDown() : plainRefusal(500, "500 Internal Server Error"));
  }
  // A client that left is sent nothing: its call was stopped.
  if (clientLeft_) {
    if (outcome->Listen) server_->Routes.closeStream(*outcome->Listen);
    co_return false;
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

asio::awaitable<std::optional<HTTPReply>> Connection::postMessage(std::shared_ptr<EventQueue> session,
                                                                   std::string body) {
  std::optional<Posted> posted = co_await messageWork(session, std::move(body));
  abandon_ = nullptr;
  bool dropped = false;
  if (posted && !posted->Waiting.empty() && !requestStopped()) {
    dropped = !server_->beginWaitingPost(session.get(), this);
    if (!dropped) {
      dropped = co_await queueWaiting(*session, *posted);
      server_->endWaitingPost(session.get(), this);
    }
  }
  bool gaveUp = posted && !posted->Waiting.empty() && requestStopped();
  unwatchRequest();
  if (gaveUp || clientLeft_) co_return std::nullopt;
  // A session that ended meanwhile took nothing: no 202 says it did.
  if (!posted) co_return abandoned_ ? server_->Routes.shutDown() : plainRefusal(500, "500 Internal Server Error");
  if (posted->Refusal) co_return std::move(*posted->Refusal);
  if (posted->SessionGone) co_return server_->Routes.unknownSession();
  if (dropped) co_return postRefusal(PostRefused::Dropped);
  if (shed_ && !posted->Waiting.empty()) co_return postRefusal(PostRefused::GaveWay);
  HTTPReply accepted = server_->Routes.accepted();
  // A post closed for room just as its last message was queued still closes.
  accepted.Close = shed_;
  co_return accepted;
}

asio::awaitable<void> runConnection(std::shared_ptr<Connection> connection) {
  try {
    co_await connection->run();
  } catch (...) {
    connection->logPanic("a connection");
    connection->abort();
  }
}

}  // namespace pelg::mcp
