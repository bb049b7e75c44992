#include "mcp/http_routes.h"

#include <sys/random.h>

#include <algorithm>
#include <tuple>

#include "values/evaluation_budget.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace pelg::mcp {

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr size_t kQueuedEvents = 16;
// What a client refused for want of room for its work is told to wait: about
// the time a large call takes.
constexpr int kRetryAfterSeconds = 5;
// How long a call waits for room for its work before it is refused: about as long as
// a client waits for an answer.
constexpr int kMostWorkWaitSeconds = 60;
constexpr std::string_view kMessageEventStart = "event: message\ndata: ";
constexpr std::string_view kMessageEventEnd = "\n\n";
static_assert(kMessageEventStart.size() + kMessageEventEnd.size() <= kAnswerFramingBytes);

// A request's place among the calls at work, given back when its work ends. While it
// works, the looks of its WorkBound measure what it holds (WorkLook), and end it once
// it holds more than its share. A heavy one's work leaves freed memory in the
// allocator's arenas of the threads it ran on, beyond what the bound counts: it is
// given back to the system then (that of a request of kReturnMemoryAfterBytes or more
// the transport gives back itself). Heavy is what the work held at most, or what it
// allocated on its thread: the arenas of many threads would keep all of it.
struct AtWork {
  AtWork(WorkAdmission::Ticket ticket, const WorkAdmission& admission, Server& server, size_t requestBytes)
      : Ticket(std::move(ticket)),
        HeavyBytes(admission.bound() / 16),
        Served(server),
        GiveBack(requestBytes < kReturnMemoryAfterBytes),
        Allocated(allocated()),
        Look([this] { return Ticket.look(); }) {}
  AtWork(const AtWork&) = delete;
  AtWork& operator=(const AtWork&) = delete;
  ~AtWork() {
    bool admitted = bool(Ticket);
    Ticket.release();
    bool heavy = admitted && (Ticket.most() >= HeavyBytes || allocated() - Allocated >= uint64_t(HeavyBytes));
    if (heavy && GiveBack && Served.ReturnMemory) Served.ReturnMemory();
  }
  uint64_t allocated() const { return Served.AllocatedOnThread ? Served.AllocatedOnThread() : 0; }
  /// Whether there is room for that many more bytes of the answer to a batch as far as the work
  /// goes: none once it is to end for room, and the batch's answer ends. Its work is measured at
  /// every few responses and at every large one (a batch whose elements need no evaluation makes
  /// no other looks). The answer to a single request is its own: a call ended for room is
  /// answered with its reason.
  bool answerFits(size_t bytes) {
    if (!Batch) return true;
    if (bytes >= kLookAtAnswerBytes || ++Responses % kResponsesPerLook == 0) (void)Ticket.look();
    return !Ticket.over();
  }
  /// Once the call gave way for the room the other calls at work took, and may be carried out
  /// again: its place is given back (and what it freed, to the system), and it waits its turn
  /// anew, its address's window smaller now. False when it may not (it was not ended so, it
  /// was carried out as often as a call is, or it was refused now): its answer stands.
  bool again(WorkAdmission& admission, std::string_view peer, size_t requestBytes, std::stop_token stop) {
    if (!Ticket || !Ticket.gaveWay() || ++Tries >= kMostTries) return false;
    Ticket.release();
    if (Served.ReturnMemory) Served.ReturnMemory();
    WorkAdmission::Ticket next = admission.admit(peer, requestBytes, false, stop);
    if (!next) return false;
    Ticket = std::move(next);
    Allocated = allocated();
    return true;
  }
  static constexpr size_t kLookAtAnswerBytes = size_t{64} << 10;
  static constexpr uint64_t kResponsesPerLook = 64;
  static constexpr int kMostTries = 3;
  WorkAdmission::Ticket Ticket;
  int64_t HeavyBytes;
  Server& Served;
  bool GiveBack;
  uint64_t Allocated;
  WorkLook Look;
  bool Batch = false;
  uint64_t Responses = 0;
  int Tries = 0;
};

// Most bytes of a request that may be light: a light request is read before its work
// is admitted, to tell what it asks for.
constexpr size_t kLightRequestBytes = size_t{64} << 10;

// Whether the body asks for work that needs little: a single request, small, of a
// method other than a tool call (a list, a ping, a guide of the server's own).
bool lightBody(std::string_view body) {
  if (body.size() > kLightRequestBytes || body.starts_with("[")) return false;
  Result<Request, Response> parsed = parseRequest(body);
  return parsed && parsed->Method != "tools/call";
}

HTTPReply textReply(int status, std::string_view text, Fields fields = {}) {
  HTTPReply reply{status, std::move(fields), std::string(text) + "\n", false};
  reply.Fields.emplace_back("Content-Type", kPlainText);
  reply.Fields.emplace_back("X-Content-Type-Options", "nosniff");
  return reply;
}

HTTPReply jsonReply(int status, const Response& response, Fields fields = {}) {
  HTTPReply reply{status, std::move(fields), encode(response) + "\n", false};
  reply.Fields.emplace_back("Content-Type", "application/json");
  return reply;
}

Response failure(std::string id, int code, std::string message, std::optional<Value> data = std::nullopt) {
  Response response;
  response.ID = std::move(id);
  response.Error = RPCError{code, std::move(message), std::move(data), 0};
  return response;
}

HTTPReply jsonError(int status, int code, std::string message, Fields fields = {}) {
  return jsonReply(status, failure("", code, std::move(message)), std::move(fields));
}

// A header's value as text of an answer: the bytes that are not valid UTF-8
// become U+FFFD, so that a JSON answer quoting it stays JSON.
std::string headerText(std::string_view value) {
  if (utf8::valid(value)) return std::string(value);
  std::string out;
  out.reserve(value.size() + 8);
  utf8::appendValid(out, value);
  return out;
}

Value versionsData(std::string_view requested) {
  ObjectPtr data = Object::make();
  data->Set("requested", Value::string(headerText(requested)));
  List supported;
  for (const std::string& version : supportedVersions()) supported.push_back(Value::string(version));
  data->Set("supported", Value::list(std::move(supported)));
  return Value(data);
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// 32 lower-case hexadecimal digits from 16 bytes of the kernel's random source.
std::string newSessionID() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) filled += size_t(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += digits[b >> 4];
    id += digits[b & 15];
  }
  return id;
}

// The Streamable HTTP header checks of the newer generation: fails with the mismatch.
Status checkHeaders(const HTTPHead& head, const Object& params, const Request& request) {
  auto header = [&](std::string_view name) {
    const std::string* value = head.field(name);
    return value ? *value : std::string();
  };
  std::string bodyVersion;
  if (ConstObjectPtr meta = requestMeta(params)) bodyVersion = meta->str(kProtocolVersionKey);
  std::string version = header("MCP-Protocol-Version");
  if (version != bodyVersion) {
    return Error("MCP-Protocol-Version header value " + quote(version) + " does not match body value " +
                 quote(bodyVersion));
  }
  std::string method = header("Mcp-Method");
  if (method != request.Method) {
    return Error("Mcp-Method header value " + quote(method) + " does not match body value " + quote(request.Method));
  }
  std::string bodyName;
  if (request.Method == "tools/call" || request.Method == "prompts/get") {
    bodyName = params.str("name");
  } else if (request.Method == "resources/read") {
    bodyName = params.str("uri");
  } else {
    return {};
  }
  const std::string* name = head.field("Mcp-Name");
  if (name == nullptr || name->empty()) return Error("the Mcp-Name header is required for " + request.Method);
  std::optional<std::string> decoded = decodeHeaderValue(*name);
  if (!decoded) return Error("the Mcp-Name header is not valid");
  if (*decoded != bodyName) {
    return Error("Mcp-Name header value " + quote(*decoded) + " does not match body value " + quote(bodyName));
  }
  return {};
}

}  // namespace

const std::string* HTTPHead::field(std::string_view name) const {
  for (const auto& [key, value] : Fields) {
    if (asciiCaseEqual(key, name)) return &value;
  }
  return nullptr;
}

std::string HTTPHead::queryValue(std::string_view name) const {
  std::string_view rest = Query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    size_t eq = pair.find('=');
    if (percentDecode(pair.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
  }
  return {};
}

void EventQueue::onPush(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

bool EventQueue::push(std::string event, std::stop_token stop) {
  std::function<void()> wake;
  {
    std::unique_lock lock(mu_);
    room_.wait(lock, stop, [&] { return closed_ || events_.size() < capacity_; });
    if (closed_ || events_.size() >= capacity_) return false;
    queue(std::move(event));
    wake = wake_;
  }
  if (wake) wake();
  return true;
}

EventQueue::Offer EventQueue::offer(std::string& event) {
  uint64_t unused = 0;
  return offer(event, nullptr, unused);
}

EventQueue::Offer EventQueue::offer(std::string& event, std::function<void()> room, uint64_t& waiter) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (closed_) return Offer::Closed;
    if (events_.size() >= capacity_) {
      if (room) {
        waiter = ++nextWaiter_;
        waiters_.emplace_back(waiter, std::move(room));
      }
      return Offer::Full;
    }
    queue(std::move(event));
    wake = wake_;
  }
  if (wake) wake();
  return Offer::Queued;
}

bool EventQueue::withdraw(uint64_t waiter) {
  std::lock_guard lock(mu_);
  auto found = std::find_if(waiters_.begin(), waiters_.end(), [&](const auto& entry) { return entry.first == waiter; });
  if (found == waiters_.end()) return false;
  waiters_.erase(found);
  return true;
}

void EventQueue::passRoom() {
  std::function<void()> room;
  {
    std::lock_guard lock(mu_);
    if (closed_ || events_.size() >= capacity_ || waiters_.empty()) return;
    room = std::move(waiters_.front().second);
    waiters_.pop_front();
  }
  room();
}

void EventQueue::queue(std::string&& event) {
  QueuedEvent queued{std::move(event), bound_.sibling()};
  // Its bytes were counted while its answer was built (and are let go by the poster as it is
  // queued), or are few (a notification): held whatever the total.
  queued.Held.force(queued.Text.size());
  events_.push_back(std::move(queued));
}

std::optional<std::string> EventQueue::pop() {
  std::optional<QueuedEvent> event = take();
  if (!event) return std::nullopt;
  return std::move(event->Text);
}

std::optional<QueuedEvent> EventQueue::take() {
  std::function<void()> room;
  std::optional<QueuedEvent> event;
  {
    std::lock_guard lock(mu_);
    if (events_.empty()) return std::nullopt;
    event = std::move(events_.front());
    events_.pop_front();
    room_.notify_one();
    if (!waiters_.empty()) {
      room = std::move(waiters_.front().second);
      waiters_.pop_front();
    }
  }
  if (room) room();
  return event;
}

void EventQueue::close() {
  std::function<void()> wake;
  std::deque<std::pair<uint64_t, std::function<void()>>> waiters;
  std::deque<QueuedEvent> unwritten;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    wake = std::move(wake_);
    wake_ = nullptr;
    waiters.swap(waiters_);
    unwritten.swap(events_);
  }
  ended_.request_stop();
  room_.notify_all();
  if (wake) wake();
  for (auto& [number, room] : waiters) room();
}

bool EventQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::string messageEvent(std::string_view data) {
  std::string event(kMessageEventStart);
  event += data;
  event += kMessageEventEnd;
  return event;
}

HTTPRoutes::HTTPRoutes(Server& server, HTTPOptions options)
    : server_(server),
      opts_(defaults(std::move(options))),
      token_(opts_.Token),
      work_(WorkAdmission::Limits{opts_.MaxWorkBytes, 0, size_t(std::max<int64_t>(1, opts_.MaxWorkers / 2)),
                                  std::chrono::seconds(kMostWorkWaitSeconds)}) {}

Step HTTPRoutes::begin(const HTTPHead& head) const {
  enum { Protocol, SSE, Messages } route;
  if (head.Path == opts_.Path) {
    route = Protocol;
  } else if (opts_.SSE && head.Path == "/sse") {
    route = SSE;
  } else if (opts_.SSE && head.Path == "/messages") {
    route = Messages;
  } else if (needsNoRoom(head.Path, opts_)) {
    HTTPReply reply{200, {{"Content-Type", std::string(kPlainText)}}, "ok\n", false};
    return Step::answer(std::move(reply));
  } else if (!opts_.Landing.empty() && head.Path == "/" && (head.Method == "GET" || head.Method == "HEAD")) {
    HTTPReply reply{200, {{"Content-Type", std::string(kPlainText)}}, opts_.Landing, false};
    return Step::answer(std::move(reply));
  } else {
    return Step::answer(textReply(404, "404 page not found"));
  }

  // The guard.
  Fields fields;
  if (const std::string* origin = head.field("Origin")) {
    const std::string* host = head.field("Host");
    if (!originAllowed(*origin, opts_.AllowedOrigins, host ? *host : std::string())) {
      return Step::answer(jsonError(403, -32600, "origin not allowed: " + headerText(*origin)));
    }
    fields.emplace_back("Access-Control-Allow-Origin", *origin);
    fields.emplace_back("Vary", "Origin");
    fields.emplace_back("Access-Control-Expose-Headers", "Mcp-Session-Id, WWW-Authenticate");
    if (head.Method == "OPTIONS") {
      fields.emplace_back("Access-Control-Allow-Methods", "POST, GET, DELETE, OPTIONS");
      fields.emplace_back("Access-Control-Allow-Headers",
                          "Content-Type, Authorization, Accept, MCP-Protocol-Version, Mcp-Method, Mcp-Name, "
                          "Mcp-Session-Id, Last-Event-ID");
      fields.emplace_back("Access-Control-Max-Age", "600");
      return Step::answer(HTTPReply{204, std::move(fields), "", false});
    }
  }
  if (token_.enabled()) {
    const std::string* authorization = head.field("Authorization");
    if (!token_.accepts(authorization ? *authorization : std::string())) {
      fields.emplace_back("WWW-Authenticate", "Bearer realm=\"pelg mcp\"");
      return Step::answer(jsonError(401, -32600, "a bearer token is required", std::move(fields)));
    }
  }

  auto contentTypeRefused = [&]() -> std::optional<HTTPReply> {
    const std::string* type = head.field("Content-Type");
    if (asciiLower(trimBlanks(type ? *type : std::string())).starts_with("application/json")) return std::nullopt;
    return jsonError(415, -32600, "Content-Type must be application/json", fields);
  };

  switch (route) {
    case Protocol:
      if (head.Method != "POST") {
        fields.emplace_back("Allow", "POST");
        return Step::answer(jsonError(405, -32600, "use POST", std::move(fields)));
      }
      if (auto refused = contentTypeRefused()) return Step::answer(std::move(*refused));
      return Step::make(Step::ReadBody, HTTPReply{200, std::move(fields), "", false}, Step::Streamable);
    case SSE:
      if (head.Method != "GET") {
        fields.emplace_back("Allow", "GET");
        return Step::answer(textReply(405, "use GET", std::move(fields)));
      }
      return Step::make(Step::SSEStream, HTTPReply{200, std::move(fields), "", false});
    case Messages: {
      if (head.Method != "POST") {
        fields.emplace_back("Allow", "POST");
        return Step::answer(textReply(405, "use POST", std::move(fields)));
      }
      std::shared_ptr<EventQueue> session;
      {
        std::lock_guard lock(mu_);
        auto found = sessions_.find(head.queryValue("sessionId"));
        if (found != sessions_.end()) {
          session = found->second;
          if (auto slot = streams_.find(session.get()); slot != streams_.end()) slot->second.Sign = ++ticks_;
        }
      }
      if (!session) return Step::answer(unknownSession(std::move(fields)));
      if (auto refused = contentTypeRefused()) return Step::answer(std::move(*refused));
      return Step::make(Step::ReadBody, HTTPReply{200, std::move(fields), "", false}, Step::Messages, std::move(session));
    }
  }
  return Step::answer(textReply(404, "404 page not found"));
}

bool HTTPRoutes::needsNoRoom(std::string_view path, const HTTPOptions& options) {
  if (path == options.Path || (options.SSE && (path == "/sse" || path == "/messages"))) return false;
  return path == "/health" || path == "/healthz";
}

bool HTTPRoutes::holdAnswer(HeldBytes& held, size_t bytes, std::string_view peer) const {
  if (held.add(bytes)) return true;
  return makeRoom_ && makeRoom_(peer, held.held(), bytes, [&held, bytes] { return held.add(bytes); });
}

HTTPReply HTTPRoutes::bodyTooLarge() const {
  HTTPReply reply =
      jsonError(413, -32600, "the request is larger than " + std::to_string(opts_.MaxBodyBytes) + " bytes");
  reply.Close = true;
  return reply;
}

HTTPReply HTTPRoutes::bodyTooSlow() const {
  HTTPReply reply =
      jsonError(408, -32600, "the request body did not arrive within " + durationText(opts_.ReadTimeout),
                {{"Connection", "close"}});
  reply.Close = true;
  return reply;
}

HTTPReply HTTPRoutes::bodyUnreadable(std::string_view failure) const {
  HTTPReply reply = jsonError(400, -32700, std::string(failure));
  reply.Close = true;
  return reply;
}

Outcome HTTPRoutes::streamable(const HTTPHead& head, std::string_view body, std::stop_token stop) {
  // The work holds its place among the calls at work until its answer is made.
  AtWork work(work_.admit(head.Peer, body.size(), lightBody(body), stop), work_, server_, body.size());
  if (!work.Ticket) return Outcome(refused(work.Ticket.refusal()));
  work.Batch = body.starts_with("[");
  CallContext context;
  context.Stop = stop;
  HeldBytes held = answerBound_.sibling();
  context.HoldAnswer = [this, &held, &head, &work](size_t bytes) {
    return work.answerFits(bytes) && holdAnswer(held, bytes, head.Peer);
  };
  if (body.starts_with("[")) {
    std::optional<std::string> text = server_.handleText(context, body);
    if (!text) return Outcome(HTTPReply{202, {}, "", false});
    text->push_back('\n');
    Outcome answer(HTTPReply{200, {{"Content-Type", "application/json"}}, std::move(*text), false});
    answer.Held = std::move(held);
    return answer;
  }
  Result<Request, Response> parsed = parseRequest(body);
  if (!parsed) return Outcome(jsonReply(400, parsed.error()));
  const Request& request = *parsed;
  const Object& params = request.Params && request.Params->isObject() ? request.Params->asObject() : Object::empty();

  std::optional<RPCError> error;
  Result<bool, RPCError> generation = era(request.Method, params);
  if (!generation) {
    error = generation.error();
  } else if (*generation) {
    if (Status headers = checkHeaders(head, params, request); !headers) {
      error = RPCError{-32020, "Header mismatch: " + headers.error().message(), std::nullopt, 400};
    }
  } else if (const std::string* version = head.field("MCP-Protocol-Version");
             version != nullptr && !contains(supportedVersions(), *version)) {
    error = RPCError{-32600, "unsupported MCP-Protocol-Version " + headerText(*version), versionsData(*version), 400};
  }
  if (error) {
    Response response;
    response.ID = request.ID;
    response.Error = std::move(error);
    return Outcome(jsonReply(statusOf(response), response));
  }

  if (request.Method == "subscriptions/listen" && request.hasID()) {
    std::optional<EventStream> stream =
        admit({"", std::make_shared<EventQueue>(kQueuedEvents, answerBound_.sibling())}, head.Peer);
    if (!stream) {
      return Outcome(jsonReply(503, failure(request.ID, -32000, "too many open event streams; at most " +
                                                                    std::to_string(opts_.MaxSSESessions))));
    }
    return Outcome(std::move(*stream));
  }

  size_t heldBefore = held.held();
  std::optional<Response> response = server_.handleOne(context, body);
  // A call that gave way for the others' room is carried out again once its turn comes,
  // when that changes nothing but its answer.
  while (response && work.Ticket.gaveWay() && readOnlyCall(request) && work.again(work_, head.Peer, body.size(), stop)) {
    held.drop(held.held() > heldBefore ? held.held() - heldBefore : 0);
    response = server_.handleOne(context, body);
  }
  if (!response) return Outcome(HTTPReply{202, {}, "", false});
  Outcome answer(jsonReply(statusOf(*response), *response));
  answer.Held = std::move(held);
  return answer;
}

bool HTTPRoutes::listen(std::string_view body, EventQueue& queue, std::stop_token stop) {
  CallContext context;
  context.Stop = stop;
  context.Notify = [&queue, stop](const Message& message) { queue.push(messageEvent(encode(message, true)), stop); };
  std::optional<Response> response = server_.handleOne(context, body);
  if (!response) return true;
  queue.push(messageEvent(encode(*response, true)), stop);
  return false;
}

Posted HTTPRoutes::message(EventQueue& session, std::string_view body, std::stop_token stop, std::string_view peer) {
  Posted posted;
  AtWork work(work_.admit(peer, body.size(), lightBody(body), stop), work_, server_, body.size());
  if (!work.Ticket) {
    posted.Refusal = refused(work.Ticket.refusal());
    return posted;
  }
  work.Batch = body.starts_with("[");
  // Once one message waits for room, every later one waits behind it: they reach the stream in order.
  std::mutex mu;
  posted.Held = answerBound_.sibling();
  auto queue = [&](std::string event) {
    std::lock_guard lock(mu);
    size_t size = event.size();
    if (posted.Waiting.empty()) {
      EventQueue::Offer offered = session.offer(event);
      if (offered == EventQueue::Offer::Queued) posted.Held.drop(size);
      if (offered == EventQueue::Offer::Closed) posted.SessionGone = true;
      if (offered != EventQueue::Offer::Full) return;
    }
    posted.Waiting.push_back(std::move(event));
  };
  // The calls stop when the poster leaves, and when the stream that would carry their answers ends.
  std::stop_source callStop;
  std::stop_callback posterLeft(stop, [&callStop] { callStop.request_stop(); });
  std::stop_callback streamEnded(session.ended(), [&callStop] { callStop.request_stop(); });
  CallContext context;
  context.Stop = callStop.get_token();
  context.Notify = [&queue](const Message& message) { queue(messageEvent(encode(message, true))); };
  context.HoldAnswer = [this, &posted, peer, &work](size_t bytes) {
    return work.answerFits(bytes) && holdAnswer(posted.Held, bytes, peer);
  };
  size_t heldBefore = posted.Held.held();
  std::optional<std::string> text = server_.handleText(context, body, true);
  // A call that gave way for the others' room is carried out again once its turn comes,
  // when that changes nothing but its answer.
  if (text && work.Ticket.gaveWay() && !work.Batch) {
    Result<Request, Response> parsed = parseRequest(body);
    bool again = parsed && readOnlyCall(*parsed);
    while (text && again && work.again(work_, peer, body.size(), context.Stop)) {
      std::lock_guard lock(mu);
      posted.Held.drop(posted.Held.held() > heldBefore ? posted.Held.held() - heldBefore : 0);
      text.reset();
      text = server_.handleText(context, body, true);
    }
  }
  if (text) {
    // Framed in place: a copy would hold the answer twice.
    text->insert(0, kMessageEventStart);
    text->append(kMessageEventEnd);
    queue(std::move(*text));
  }
  std::lock_guard lock(mu);
  return posted;
}

bool HTTPRoutes::readOnlyCall(const Request& request) const {
  if (request.Method != "tools/call" || !request.Params || !request.Params->isObject()) return false;
  std::optional<Tool> tool = server_.findTool(request.Params->asObject().str("name"));
  return tool && tool->ReadOnly;
}

HTTPReply HTTPRoutes::busy() const {
  return jsonError(503, -32000,
                   "the server is at work on as much as it may hold at once; try again in " +
                       std::to_string(kRetryAfterSeconds) + " seconds",
                   {{"Retry-After", std::to_string(kRetryAfterSeconds)}});
}

HTTPReply HTTPRoutes::refused(WorkAdmission::Refusal refusal) const {
  if (refusal == WorkAdmission::Refusal::Closing) {
    HTTPReply reply = jsonError(503, -32000, "the server is shutting down; the request was not carried out",
                                {{"Connection", "close"}});
    reply.Close = true;
    return reply;
  }
  if (refusal == WorkAdmission::Refusal::WaitedTooLong) {
    return jsonError(503, -32000,
                     "the server is at work on as much as it may hold at once, and the request found no room for " +
                         std::to_string(kMostWorkWaitSeconds) + " seconds; try again in " +
                         std::to_string(kRetryAfterSeconds) + " seconds",
                     {{"Retry-After", std::to_string(kRetryAfterSeconds)}});
  }
  return busy();
}

void HTTPRoutes::closeWork() { work_.close(); }

HTTPReply HTTPRoutes::accepted() const {
  return HTTPReply{202, {{"Content-Type", std::string(kPlainText)}}, "Accepted", false};
}

HTTPReply HTTPRoutes::unknownSession(Fields fields) const {
  return textReply(404, "unknown or closed session: open /sse first", std::move(fields));
}

HTTPReply HTTPRoutes::shutDown() const {
  HTTPReply reply = jsonError(503, -32603, "the server shut down before the call ended", {{"Connection", "close"}});
  reply.Close = true;
  return reply;
}

bool HTTPRoutes::enter(const EventStream& stream, std::string_view peer, std::shared_ptr<EventQueue>& closed) {
  if (opts_.MaxSSESessions <= 0) return false;
  if (streams_.size() >= size_t(opts_.MaxSSESessions)) {
    std::map<std::string_view, int64_t> perPeer;
    for (const auto& [queue, slot] : streams_) ++perPeer[slot.Peer];
    // A stream whose client has taken an event is kept over one not read since it
    // opened, whatever the address. A listen stream carries nothing but its
    // acknowledgement and keep-alives, so it never shows that its client reads.
    auto rank = [&perPeer](const Slot& slot) {
      return std::tuple(!slot.SessionID.empty() && slot.Queue->written(), -perPeer[slot.Peer], slot.Sign);
    };
    const Slot* quietest = nullptr;
    for (const auto& [queue, slot] : streams_) {
      if (quietest == nullptr || rank(slot) < rank(*quietest)) quietest = &slot;
    }
    closed = quietest->Queue;
    if (!quietest->SessionID.empty()) sessions_.erase(quietest->SessionID);
    streams_.erase(closed.get());
  }
  streams_.emplace(stream.Queue.get(), Slot{stream.SessionID, std::string(peer), ++ticks_, stream.Queue});
  if (!stream.SessionID.empty()) sessions_.emplace(stream.SessionID, stream.Queue);
  return true;
}

std::optional<EventStream> HTTPRoutes::admit(EventStream stream, std::string_view peer) {
  std::shared_ptr<EventQueue> closed;
  bool entered = false;
  {
    std::lock_guard lock(mu_);
    entered = enter(stream, peer, closed);
  }
  if (closed) closed->close();
  if (!entered) return std::nullopt;
  return stream;
}

Result<EventStream, HTTPReply> HTTPRoutes::openSession(std::string_view peer) {
  if (std::optional<EventStream> stream =
          admit({newSessionID(), std::make_shared<EventQueue>(kQueuedEvents, answerBound_.sibling())}, peer)) {
    return std::move(*stream);
  }
  return textReply(503, "too many open streams; use the Streamable HTTP endpoint " + opts_.Path);
}

void HTTPRoutes::closeStream(const EventStream& stream) {
  {
    std::lock_guard lock(mu_);
    if (streams_.erase(stream.Queue.get()) > 0 && !stream.SessionID.empty()) sessions_.erase(stream.SessionID);
  }
  stream.Queue->close();
}

std::string HTTPRoutes::endpointEvent(std::string_view sessionID) {
  return "event: endpoint\ndata: /messages?sessionId=" + std::string(sessionID) + "\n\n";
}

size_t HTTPRoutes::openStreams() const {
  std::lock_guard lock(mu_);
  return streams_.size();
}

}  // namespace pelg::mcp
