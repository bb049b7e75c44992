#pragma once
// What the HTTP transports of the MCP server are told: paths, limits, deadlines,
// the token and the allowed browser origins.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace pelg::mcp {

using Seconds = std::chrono::seconds;

struct HTTPOptions {
  /// Path of the Streamable HTTP endpoint; "/mcp" when empty.
  std::string Path;
  /// Origins that browsers may call from; "*" allows every origin.
  std::vector<std::string> AllowedOrigins;
  /// The bearer token that every guarded request must present; empty: no check.
  std::string Token;
  /// Largest accepted request body in bytes; 4 MiB when not positive.
  int64_t MaxBodyBytes = 0;
  /// Whether the older HTTP+SSE transport ("/sse", "/messages") is served.
  bool SSE = false;
  /// Most HTTP+SSE streams open at once (listen streams count too); 256 when not
  /// positive. A new stream beyond it closes the quietest, one not read since it
  /// opened first (HTTPRoutes::openSession).
  int64_t MaxSSESessions = 0;
  /// Most posts to "/messages" that wait for room on the queue of one HTTP+SSE
  /// stream (16 when not positive), and of one client address across streams
  /// (64 when not positive). Once a stream's client takes nothing of it
  /// (kUnreadAfter), a post beyond either is answered 503: before it is carried
  /// out when it comes with as many waiting already, else with its answer
  /// dropped. A waiting post also gives way, answered 503, to make room in
  /// flight or for a new connection, as an unfinished request does.
  int64_t MaxWaitingPostsPerStream = 0;
  int64_t MaxWaitingPostsPerAddress = 0;
  /// Interval of keep-alive comments on event streams; 25 s when not positive.
  Seconds KeepAlive{0};
  /// Time allowed for a request body to arrive; 30 s when not positive.
  Seconds ReadTimeout{0};
  /// Time a write to a client may go without progress: a client that takes
  /// nothing of an answer or an event for this long is dropped, however long
  /// the whole takes. 30 s when not positive.
  Seconds WriteTimeout{0};
  /// Time allowed for a request's header to arrive; 10 s when not positive.
  Seconds HeaderTimeout{0};
  /// How long a kept-alive connection may wait for its next request; 620 s when not positive.
  Seconds IdleTimeout{0};
  /// Plain text served at "/"; empty: no landing page.
  std::string Landing;
  /// Most connections open at once. When a new one would go beyond it, the
  /// connection that has waited the longest (idle, or for the rest of a head or
  /// a body) is closed for it, or, with none waiting, the new one is refused at once. Never more than the process's descriptor limit
  /// leaves room for, which is also the bound when not positive.
  int64_t MaxConnections = 0;
  /// Most threads for blocking work (tool calls); 1024 when not positive.
  int64_t MaxWorkers = 0;
  /// Most bytes of requests (header and body as read, not as declared; a body
  /// by the room its buffer takes), answers (from while they are built until
  /// written) and events queued on streams held at once across all
  /// connections. A request or an answer that would go beyond it first has
  /// others closed for it: the unfinished requests begun before it (answered
  /// 503), of a client address beyond its fair share while its own stays
  /// within those whatever their age, and answers being written whose clients
  /// have stopped taking them (stalled ones first, then of the address holding
  /// the most, oldest first; HTTPServer::Impl::shedFor). An answer being read is
  /// never closed. When that leaves no room a request is answered 503 and its
  /// connection closed, and a response is replaced by an error, the rest of its
  /// message not carried out. The health routes need no room. 256 MiB when not
  /// positive.
  int64_t MaxBytesInFlight = 0;
  /// Most bytes that the work of the requests being carried out may hold at
  /// once, as the allocator measures it on their threads (WorkAdmission): a
  /// request beyond it waits for room, for at most a minute and within a quarter
  /// of it for the requests waiting (and at most half of MaxWorkers of them), or
  /// is answered 503 with a Retry-After; a call whose work holds more than its
  /// share ends with an error answer. 256 MiB when not positive.
  int64_t MaxWorkBytes = 0;
};

/// The options with every empty or non-positive field given its default.
HTTPOptions defaults(HTTPOptions options);

/// A duration as hours, minutes and seconds with their units, leading zero
/// units left out: 30s, 2m30s, 1h0m0s.
std::string durationText(Seconds duration);

}  // namespace pelg::mcp
