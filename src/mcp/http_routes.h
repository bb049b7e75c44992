#pragma once
// The routes of the HTTP transports, apart from the connection that carries
// them: what a request gets is decided here from its head and body, and event
// streams are queues that the connection drains. Nothing here does I/O.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mcp/held_bytes.h"
#include "mcp/http_checks.h"
#include "mcp/http_options.h"
#include "mcp/server.h"
#include "mcp/work_admission.h"
#include "platform/result.h"

namespace pelg::mcp {

using Fields = std::vector<std::pair<std::string, std::string>>;

/// A request as far as its header: the method as sent, the path and query of the target.
struct HTTPHead {
  std::string Method;
  std::string Path;
  std::string Query;
  pelg::mcp::Fields Fields;
  /// A declared length other than zero, or a transfer encoding.
  bool HasBody = false;
  /// The client's address as its connection reports it; empty when not known.
  std::string Peer;

  /// The first value of the field, any letter case; nullptr when absent.
  const std::string* field(std::string_view name) const;
  /// The first value of the query parameter, percent-decoded; "" when absent.
  std::string queryValue(std::string_view name) const;
};

struct HTTPReply {
  int Status = 200;
  pelg::mcp::Fields Fields;
  std::string Body;
  /// The connection closes after this reply.
  bool Close = false;
};

/// An event of a stream and the bytes it holds against the server's bound until it is written.
struct QueuedEvent {
  std::string Text;
  HeldBytes Held;
};

/// The events of one stream, waiting for its connection to write them. The
/// connection is woken on every push. A producer that finds the queue full
/// either waits on a thread (push) or leaves a call to be made when room is
/// made (offer with a room call), so that a waiting poster holds no thread.
/// Each queued event holds its bytes against the bound the queue was made
/// with, from the moment it is queued until it is written or the stream ends.
class EventQueue {
 public:
  enum class Offer { Queued, Full, Closed };

  explicit EventQueue(size_t capacity, HeldBytes bound = {}) : capacity_(capacity), bound_(std::move(bound)) {}
  /// Called (without the queue's lock) after each push and on close; set once by the connection.
  void onPush(std::function<void()> wake);
  /// Queues the event; waits while the queue is full. Gives false, dropping the
  /// event, when stop is requested or the queue closes first.
  bool push(std::string event, std::stop_token stop);
  /// Queues the event when there is room, without waiting. The event is moved
  /// from only when it was queued; a closed queue drops it.
  Offer offer(std::string& event);
  /// As offer; when the queue is full, room is kept and called once (without
  /// the queue's lock) when an event leaves the queue or the queue closes. The
  /// waiter's number, for withdraw, is set then.
  Offer offer(std::string& event, std::function<void()> room, uint64_t& waiter);
  /// Drops the waiter's room call; false when it was made already (or never kept).
  bool withdraw(uint64_t waiter);
  /// A waiter gives up a room call that was made to it: the next waiter gets
  /// the call when there is room.
  void passRoom();
  /// The next event, if any, without waiting.
  std::optional<std::string> pop();
  /// pop, with the bytes the event holds until its writer lets them go.
  std::optional<QueuedEvent> take();
  /// The stream has ended: the done signal fires once, posters are released,
  /// and the events not written are dropped.
  void close();
  bool closed() const;
  /// Requested when the stream ends: the calls posted to its session stop.
  std::stop_token ended() const { return ended_.get_token(); }
  /// Its connection has written an event of the queue to the client; whether it has.
  void noteWritten() { written_ = true; }
  bool written() const { return written_; }

 private:
  /// The event queued, holding its bytes.
  void queue(std::string&& event);

  size_t capacity_;
  HeldBytes bound_;  // holds nothing: each event holds its own bytes against its bound
  std::stop_source ended_;
  mutable std::mutex mu_;
  std::condition_variable_any room_;
  std::deque<QueuedEvent> events_;
  bool closed_ = false;
  std::function<void()> wake_;
  std::deque<std::pair<uint64_t, std::function<void()>>> waiters_;
  uint64_t nextWaiter_ = 0;
  std::atomic<bool> written_{false};
};

/// "event: message" with the data.
std::string messageEvent(std::string_view data);

/// What a request needs next, once its head is known.
struct Step {
  enum Action { Answer, ReadBody, SSEStream } Kind = Answer;
  HTTPReply Reply;  // Reply: the answer; otherwise the fields the guard added
  enum Endpoint { Streamable, Messages } Route = Streamable;
  std::shared_ptr<EventQueue> Session;  // Messages: the session's queue, held from here on

  static Step answer(HTTPReply reply) { return make(Answer, std::move(reply)); }
  static Step make(Action kind, HTTPReply reply, Endpoint route = Streamable, std::shared_ptr<EventQueue> session = {}) {
    Step step;
    step.Kind = kind;
    step.Reply = std::move(reply);
    step.Route = route;
    step.Session = std::move(session);
    return step;
  }
};

/// An open event stream: a session of "/sse" (with its id), or a listen stream.
struct EventStream {
  std::string SessionID;  // empty for a listen stream
  std::shared_ptr<EventQueue> Queue;
};

/// A Streamable HTTP body's outcome: an answer, or a listen stream now open.
struct Outcome {
  Outcome(HTTPReply answer) : Reply(std::move(answer)) {}
  explicit Outcome(EventStream stream) : Listen(std::move(stream)) {}
  HTTPReply Reply;
  std::optional<EventStream> Listen;
  /// The bytes of the answer, held against the server's bound from while it was built
  /// until the connection counts them as its own.
  HeldBytes Held;
};

/// What became of a body posted to "/messages".
struct Posted {
  /// The events that found the session's queue full, in order, for the poster to queue as room is made.
  std::deque<std::string> Waiting;
  /// The bytes of the answer in Waiting, held against the server's bound until queued.
  HeldBytes Held;
  /// The session had ended: an event of the body was dropped for it.
  bool SessionGone = false;
  /// The body was not carried out, and this is the answer to the post (the work bound is full).
  std::optional<HTTPReply> Refusal;
};

class HTTPRoutes {
 public:
  HTTPRoutes(Server& server, HTTPOptions options);
  const HTTPOptions& options() const { return opts_; }
  Server& server() const { return server_; }

  /// Routing, the guard and the checks that come before the body.
  Step begin(const HTTPHead& head) const;
  /// Whether a request for the path is answered with no room in flight: the
  /// liveness probes, which are served whatever the bound holds.
  static bool needsNoRoom(std::string_view path, const HTTPOptions& options);
  /// The refusals of a body that failed to arrive.
  HTTPReply bodyTooLarge() const;
  HTTPReply bodyTooSlow() const;
  HTTPReply bodyUnreadable(std::string_view failure) const;

  /// A Streamable HTTP body (trimmed) through the protocol core, once its work is
  /// admitted against the work bound (HTTPOptions::MaxWorkBytes, WorkAdmission): it
  /// may wait for room, and is answered 503 (refused) when it cannot. A single small
  /// request of a method other than tools/call is light.
  Outcome streamable(const HTTPHead& head, std::string_view body, std::stop_token stop);
  /// The listen request of a stream just opened: its acknowledgement and any
  /// error are pushed on the queue; gives whether the stream stays open.
  bool listen(std::string_view body, EventQueue& queue, std::stop_token stop);
  /// A body posted to "/messages", through the protocol core: its messages go
  /// on the session's queue while there is room; those that found it full come
  /// back in order, for the poster to queue as room is made. Its calls stop when
  /// stop is requested or the session ends. Admitted as streamable is, for the
  /// client at the peer address; a body refused is not carried out (Posted::Refusal).
  Posted message(EventQueue& session, std::string_view body, std::stop_token stop, std::string_view peer = {});
  /// The answer to a body posted to "/messages", also when its messages were dropped.
  HTTPReply accepted() const;
  /// The answer to a body posted to "/messages" of a session that is not open (never
  /// was, or has ended).
  HTTPReply unknownSession(Fields fields = {}) const;
  /// What is asked to make room for bytes more of an answer of the client at the peer
  /// address, which holds some already, that finds none: it closes what others hold
  /// and tells whether fits() came to hold.
  using MakeRoom =
      std::function<bool(std::string_view peer, size_t holds, size_t bytes, const std::function<bool()>& fits)>;
  /// Counts the answers built and the events queued against the bound of total, most
  /// bytes (the server's bytes in flight); without it they are not counted. An answer
  /// that finds no room asks makeRoom, when given, before it gives up.
  void boundAnswers(std::atomic<int64_t>& total, int64_t most, MakeRoom makeRoom = {}) {
    answerBound_ = HeldBytes(total, most);
    makeRoom_ = std::move(makeRoom);
  }
  /// The answer to a request whose work was still running when the shutdown's
  /// deadline passed.
  HTTPReply shutDown() const;
  /// The answer to a request whose work finds the work bound full: 503 with a Retry-After.
  HTTPReply busy() const;
  /// Whether the request calls a read-only tool: carried out again, it changes nothing
  /// but its answer.
  bool readOnlyCall(const Request& request) const;
  /// The answer to a request whose work was not admitted: busy, or 503 with a Retry-After
  /// after a wait as long as a call may wait, or 503 closing the connection in a shutdown.
  HTTPReply refused(WorkAdmission::Refusal refusal) const;
  /// The server shuts down: no call waits for room for its work from now on (those that
  /// wait are answered refused at once, and a later one unless it fits at once).
  void closeWork();
  /// Calls waiting for room for their work now.
  size_t callsWaiting() const { return work_.waiting(); }

  /// Opens an HTTP+SSE session for a client at the peer address. When as many
  /// streams are open as allowed (listen streams count too), one is closed for
  /// it: one not read since it opened (no event of its queue written) before one
  /// that reads, whatever the address; then of the address with the most
  /// streams, the one that has gone longest without a sign of its client (its
  /// opening, a message posted to its session). A client that never reads cannot be told from one that waits for
  /// events, so a full table keeps no client of a new stream out; the 503 only
  /// when there is no room at all.
  Result<EventStream, HTTPReply> openSession(std::string_view peer);
  /// Removes the stream from the table, if it is still there, and closes its
  /// queue: its connection ends the stream.
  void closeStream(const EventStream& stream);

  /// The endpoint event of a new session.
  static std::string endpointEvent(std::string_view sessionID);
  /// The number of open streams (sessions and listen streams).
  size_t openStreams() const;

 private:
  Server& server_;
  HTTPOptions opts_;
  TokenCheck token_;
  mutable std::mutex mu_;
  /// Holds bytes of an answer of the client at the peer address, making room for them when there is none.
  bool holdAnswer(HeldBytes& held, size_t bytes, std::string_view peer) const;
  /// The stream entered in the table (as openSession), or nothing when there is no room.
  std::optional<EventStream> admit(EventStream stream, std::string_view peer);

  /// An open stream in the table.
  struct Slot {
    std::string SessionID;  // empty for a listen stream
    std::string Peer;
    uint64_t Sign = 0;      // when its client was last seen, in ticks_
    std::shared_ptr<EventQueue> Queue;
  };
  /// Enters the stream in the table (under mu_); false when there is no room.
  /// A stream closed to make room is given in closed, to be closed outside the lock.
  bool enter(const EventStream& stream, std::string_view peer, std::shared_ptr<EventQueue>& closed);

  std::map<std::string, std::shared_ptr<EventQueue>, std::less<>> sessions_;
  // Every open stream by its queue; the signs of their clients are noted by
  // begin, which changes nothing else.
  mutable std::map<const EventQueue*, Slot> streams_;
  mutable uint64_t ticks_ = 0;
  HeldBytes answerBound_;  // holds nothing: the bound that answers and events are held against
  WorkAdmission work_;
  MakeRoom makeRoom_;
};

}  // namespace pelg::mcp
