// Connection admission of the HTTP server: the accepting loop, the bound on
// open connections below the descriptor limit, the idle or unfinished
// connection closed for a new one at the bound, and the 503 for a connection
// that finds no room.

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "mcp/http_connection.h"
#include "mcp/http_messages.h"
#include "mcp/http_server_impl.h"

namespace pelg::mcp {

namespace {

// Idle connections being closed to make room, and new connections being
// refused with an answer, each hold a descriptor beyond the bound for a moment;
// beyond these counts a new connection is closed without an answer.
constexpr size_t kMostEvicting = 16;
constexpr size_t kMostRefusing = 16;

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

}  // namespace

size_t connectionBound(const HTTPOptions& options) {
  size_t room = connectionRoom();
  if (options.MaxConnections > 0) return std::min(room, size_t(options.MaxConnections));
  return room;
}

std::string connectionRefusalBytes() {
  http::response<http::string_body> response =
      responseOf(plainRefusal(503, "503 Service Unavailable: too many open connections\n"), 11, false);
  std::ostringstream text;
  text << response;
  return text.str();
}

error_code closeOnExec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return {errno, boost::system::system_category()};
  return {};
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
    if (closeOnExec(socket.native_handle())) {
      error_code ignored;
      socket.close(ignored);
      continue;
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

}  // namespace pelg::mcp
