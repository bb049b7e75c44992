#pragma once
// The HTTP server of the MCP transports: it listens, reads requests with their
// deadlines, hands them to the routes, writes answers and event streams, and
// shuts down gracefully. The HTTP library stays inside the server's own files
// (http_server.cc and those it names) and http_bytes.cc.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/http_options.h"
#include "mcp/server.h"
#include "platform/result.h"

namespace pelg::mcp {

/// What the server takes for progress of an answer being written (bytes its client took), of a
/// request arriving (bytes that came) or of a post waiting for room on a stream (an event queued):
/// at least kProgressBytes of it in kUnreadAfter. An answer, a request or a waiting post that makes
/// less is stalled, and may be closed to make room for others; one that makes progress is not.
inline constexpr size_t kProgressBytes = 64 << 10;
inline constexpr std::chrono::seconds kUnreadAfter{2};

class HTTPServer {
 public:
  /// Listens on TCP at host and port ("0" picks a free port). Errors: an address
  /// that does not resolve, or the listen failure.
  static Result<std::unique_ptr<HTTPServer>> listen(Server& server, const HTTPOptions& options,
                                                    const std::string& host, const std::string& port);
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  /// The listening address as the listener reports it: "host:port", "[v6]:port".
  std::string address() const;
  /// Serves until shutdown; the error of the accepting loop, if one ended it.
  Status serve();
  /// From any thread: stops accepting, closes idle connections, ends event
  /// streams, lets active requests finish for at most the deadline, then
  /// answers those still at work 503 and closes every connection, and stops
  /// serve. Returns when serve has stopped serving: true when no work is left
  /// running, false when a tool call goes on past the deadline (its server and
  /// what it uses must then outlive it, or the process end without them).
  bool shutdown(std::chrono::seconds deadline);
  /// Connections open now.
  size_t connections() const;
  /// Bytes of requests and answers held now across all connections (what
  /// HTTPOptions::MaxBytesInFlight bounds).
  int64_t bytesInFlight() const;
  /// Answers being written now that are stalled (kUnreadAfter): those that may be closed for room.
  size_t unreadAnswers() const;
  /// The clock that the progress of answers, requests and waiting posts is judged by (what is
  /// stalled, the write time-out); the steady clock unless set. Set before serve; it must outlive
  /// the server's work.
  void setClock(std::function<std::chrono::steady_clock::time_point()> now);
  /// Calls waiting for room for their work now (HTTPOptions::MaxWorkBytes).
  size_t callsWaiting() const;

  class Impl;

 private:
  explicit HTTPServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

/// What a server with these options sends back for the raw bytes of one
/// connection, read to their end: parsing, routing and the protocol core as
/// the server runs them, without sockets or deadlines. Event streams give their
/// first events and end.
std::string respondToBytes(Server& server, const HTTPOptions& options, std::string_view raw);
/// The same for bytes that arrive in pieces: each piece is read only when the
/// parser has taken what came before and needs more, as a connection reads
/// slow heads and bodies.
std::string respondToBytes(Server& server, const HTTPOptions& options, const std::vector<std::string_view>& pieces);

}  // namespace pelg::mcp
