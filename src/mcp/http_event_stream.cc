// The event streams of the HTTP connections: the stream's head, its events as
// they are queued, keep-alive comments and its end; the listener that feeds a
// stream; and a poster waiting, in its coroutine, for room on a stream's queue,
// within the bounds of the posts waiting for a stream whose client reads nothing.

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "mcp/http_connection.h"
#include "mcp/http_messages.h"
#include "mcp/http_routes.h"
#include "mcp/http_server_impl.h"

namespace pelg::mcp {

namespace {

constexpr std::string_view kKeepAliveComment = ":\n\n";

}  // namespace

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

asio::awaitable<bool> Connection::queueWaiting(EventQueue& session, Posted& posted) {
  // Waiting, the post may give way to a new connection (evict) or for room (shed).
  phase_ = Phase::Posting;
  waitingSince_ = requestBegan_;
  unfinishedSince_ = requestBegan_;
  progressAt_ = server_->clockTicks();
  hold(held_.held() + posted.Held.held(), true);
  posted.Held.release();
  std::deque<std::string>& events = posted.Waiting;
  bool dropped = false;
  while (!events.empty() && !requestStopped() && !shed_ && !dropped) {
    uint64_t waiter = 0;
    size_t size = events.front().size();
    EventQueue::Offer offered = session.offer(events.front(), roomCall(), waiter);
    if (offered == EventQueue::Offer::Closed) {
      posted.SessionGone = true;
      break;
    }
    if (offered == EventQueue::Offer::Queued) {
      // The queued event holds its bytes now.
      events.pop_front();
      hold(held_.held() - std::min(held_.held(), size), true);
      progressAt_ = server_->clockTicks();
      continue;
    }
    // Woken by the room call (posted to this strand, so never before the wait
    // begins), by the client's close, the shutdown or the post giving way; and
    // now and then to see whether it waits beyond the bound on a stream not read.
    wakeTimer_.expires_after(kUnreadAfter);
    co_await wakeTimer_.async_wait(nothrow);
    dropped = server_->beyondWaitingBound(&session, this);
    // A room call made to a poster that gives up goes on to the next one.
    if (!session.withdraw(waiter) && (requestStopped() || shed_ || dropped)) session.passRoom();
  }
  phase_ = Phase::Busy;
  waitingSince_ = 0;
  unfinishedSince_ = 0;
  // What is left is given up: its bytes go with it.
  size_t left = 0;
  for (const std::string& event : events) left += event.size();
  hold(held_.held() - std::min(held_.held(), left), true);
  co_return dropped;
}

HTTPReply Connection::postRefusal(PostRefused why) {
  HTTPReply reply;
  switch (why) {
    case PostRefused::AtBound:
      reply = plainRefusal(503,
                           "503 Service Unavailable: as many messages wait for the stream of this session as may, and "
                           "its client reads nothing of it; try again later\n");
      reply.Fields.emplace_back("Retry-After", "5");
      break;
    case PostRefused::Dropped:
      reply = plainRefusal(503,
                           "503 Service Unavailable: the message was carried out, but its answer was dropped: as many "
                           "messages wait for the stream of this session as may, and its client reads nothing of it\n");
      break;
    case PostRefused::GaveWay:
      reply = plainRefusal(503,
                           "503 Service Unavailable: the message was carried out, but its answer was dropped to make "
                           "room for others while it waited for the stream of this session\n");
      break;
  }
  reply.Close = true;
  return reply;
}

bool HTTPServer::Impl::postsFull(const EventQueue* queue, std::string_view peer) const {
  const HTTPOptions& options = Routes.options();
  auto onStream = PostsWaiting.find(queue);
  auto ofPeer = PostsWaitingOf.find(peer);
  bool full = (onStream != PostsWaiting.end() && onStream->second.size() >= size_t(options.MaxWaitingPostsPerStream)) ||
              (ofPeer != PostsWaitingOf.end() && ofPeer->second.size() >= size_t(options.MaxWaitingPostsPerAddress));
  return full && streamUnread(queue);
}

bool HTTPServer::Impl::postsAtBound(const EventQueue* queue, std::string_view peer) const {
  std::lock_guard lock(Mu);
  return postsFull(queue, peer);
}

bool HTTPServer::Impl::beginWaitingPost(const EventQueue* queue, const Connection* poster) {
  std::lock_guard lock(Mu);
  if (postsFull(queue, poster->peer())) return false;
  PostsWaiting[queue].push_back(poster);
  PostsWaitingOf[poster->peer()].push_back(poster);
  return true;
}

void HTTPServer::Impl::endWaitingPost(const EventQueue* queue, const Connection* poster) {
  std::lock_guard lock(Mu);
  auto leave = [poster](auto& waiting, auto key) {
    auto found = waiting.find(key);
    if (found == waiting.end()) return;
    std::erase(found->second, poster);
    if (found->second.empty()) waiting.erase(found);
  };
  leave(PostsWaiting, queue);
  leave(PostsWaitingOf, std::string_view(poster->peer()));
}

bool HTTPServer::Impl::beyondWaitingBound(const EventQueue* queue, const Connection* poster) const {
  const HTTPOptions& options = Routes.options();
  std::lock_guard lock(Mu);
  auto after = [poster](const auto& waiting, auto key, int64_t most) {
    auto found = waiting.find(key);
    if (found == waiting.end()) return false;
    auto at = std::find(found->second.begin(), found->second.end(), poster);
    return at != found->second.end() && at - found->second.begin() >= most;
  };
  bool beyond = after(PostsWaiting, queue, options.MaxWaitingPostsPerStream) ||
                after(PostsWaitingOf, std::string_view(poster->peer()), options.MaxWaitingPostsPerAddress);
  return beyond && streamUnread(queue);
}

asio::awaitable<bool> Connection::writeRaw(std::string_view bytes, bool chunk) {
  if (!chunk) co_return co_await send(bytesOf(bytes));
  auto framed = http::make_chunk(asio::buffer(bytes));
  std::vector<asio::const_buffer> pieces;
  for (asio::const_buffer piece : beast::buffers_range(framed)) pieces.push_back(piece);
  co_return co_await send(std::move(pieces));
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
  bool alive = co_await writeRaw(headText(response.base()), false);
  {
    // Posters to the stream's session learn from its writer whether its client reads.
    std::lock_guard lock(server_->Mu);
    server_->Streams[stream.Queue.get()] = this;
  }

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

  Clock::time_point nextKeepAlive = timeAfter(opts().KeepAlive);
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
      nextKeepAlive = timeAfter(opts().KeepAlive);
      continue;
    }
    wakeTimer_.expires_at(nextKeepAlive);
    co_await wakeTimer_.async_wait(nothrow);
  }

  stop->request_stop();
  {
    std::lock_guard lock(server_->Mu);
    server_->Streams.erase(stream.Queue.get());
  }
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

}  // namespace pelg::mcp
