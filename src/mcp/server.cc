// The protocol core: registries, message handling, the generation decision,
// dispatch with its recovery guard and result envelope, and the standard
// input/output transport. The methods themselves are in methods.cc.

#include "mcp/server.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cctype>
#include <cerrno>
#include <exception>
#include <istream>
#include <ostream>

#include "mcp/panic_log.h"
#include "mcp/wire_json.h"
#include "values/json.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace pelg::mcp {

namespace {

constexpr std::string_view kClientCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";

Response errorResponse(std::string id, int code, std::string message, int httpStatus) {
  Response response;
  response.ID = std::move(id);
  response.Error = RPCError{code, std::move(message), std::nullopt, httpStatus};
  return response;
}

/// The message as JSON, refused unless it is valid UTF-8 throughout.
Result<Value> parseMessage(std::string_view message) {
  // JSON text is UTF-8: a string with other bytes would be echoed (an id) or
  // passed on as they are, and the answer would be no valid JSON either.
  if (!utf8::valid(message)) return Error("invalid JSON");
  return ParseJSON(message);
}

bool newerOnly(std::string_view method) { return method == "server/discover" || method == "subscriptions/listen"; }

void appendError(std::string& out, const RPCError& error, bool htmlSafe) {
  out += "{\"code\":";
  out += std::to_string(error.Code);
  out += ",\"message\":";
  out += wireJSON(Value::string(error.Message), htmlSafe);
  if (error.Data) {
    out += ",\"data\":";
    out += wireJSON(*error.Data, htmlSafe);
  }
  out += '}';
}

void appendResponse(std::string& out, const Response& response, bool htmlSafe) {
  out += "{\"jsonrpc\":\"2.0\"";
  if (!response.ID.empty()) {
    out += ",\"id\":";
    out += response.ID;
  }
  if (response.Result) {
    out += ",\"result\":";
    out += wireJSON(*response.Result, htmlSafe);
  }
  if (response.Error) {
    out += ",\"error\":";
    appendError(out, *response.Error, htmlSafe);
  }
  out += '}';
}

/// What is left of the answer to one message. Responses are taken while their
/// text fits, within the message's limit and the room the transport holds for
/// answers; the first that does not is replaced by an error, and from then on
/// the answer is full: requests still to come are not carried out.
class AnswerBudget {
 public:
  AnswerBudget(size_t limit, bool batch, const std::function<bool(size_t)>& hold)
      : limit_(limit), used_(batch ? 1 : 0), batch_(batch), hold_(hold) {}

  /// Whether requests are still carried out: the answer is not full, and the transport has
  /// room left for answers at all.
  bool open() {
    if (!full_ && hold_ && !hold_(0)) {
      full_ = true;
      notCarriedOut_ = noRoom();
    }
    return !full_;
  }

  /// Keeps the response and its text when they fit, else puts the error in their place.
  void fit(Response& response, std::string& text, bool htmlSafe) {
    if (full_) return;
    // A batch's answer is "[", each response followed by "," or "]".
    size_t cost = text.size() + (batch_ ? 1 : 0);
    bool withinLimit = used_ <= limit_ && cost <= limit_ - used_;
    if (withinLimit && (!hold_ || hold_(cost))) {
      used_ += cost;
      return;
    }
    full_ = true;
    // Carried out, so no status that bids the client send it again; with no room left, the
    // requests after it may be sent again.
    if (withinLimit) notCarriedOut_ = noRoom();
    const std::string why = withinLimit ? "the server holds as many answers as it may"
                                        : "it would take the answer to this message beyond " +
                                              std::to_string(limit_) + " bytes";
    response = errorResponse(response.ID, kAnswerLimitCode,
                             "the answer to this request is left out: " + why + "; the request was carried out", 0);
    text = encode(response, htmlSafe);
  }

  /// The error in place of a request that comes after the answer is full.
  const RPCError& notCarriedOut() const { return notCarriedOut_; }

 private:
  static constexpr int kAnswerLimitCode = -32000;

  static RPCError noRoom() {
    return RPCError{kAnswerLimitCode,
                    "not carried out: the server holds as many answers as it may; send this request again later",
                    std::nullopt, 503};
  }

  size_t limit_;
  size_t used_;
  bool batch_;
  const std::function<bool(size_t)>& hold_;
  bool full_ = false;
  RPCError notCarriedOut_{kAnswerLimitCode,
                          "not carried out: the answer to this message has reached its limit of " +
                              std::to_string(limit_) + " bytes; send this request again in another message",
                          std::nullopt, 0};
};

}  // namespace

// The program links jemalloc, which keeps freed memory in arenas of its own
// (purged here, all arenas at once); the test programs and the sanitizer build
// allocate through the C library.
extern "C" int mallctl(const char* name, void* oldValue, size_t* oldSize, void* newValue, size_t newSize)
    __attribute__((weak));
// Arena 4096 is jemalloc's name for all of them.
constexpr const char* kPurgeEveryArena = "arena.4096.purge";

void returnFreedMemory() {
  if (mallctl != nullptr) {
    (void)mallctl(kPurgeEveryArena, nullptr, nullptr, nullptr, 0);
    return;
  }
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

const std::vector<std::string>& newerVersions() {
  static const std::vector<std::string> versions = {std::string(kNewerVersion)};
  return versions;
}

const std::vector<std::string>& olderVersions() {
  static const std::vector<std::string> versions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
  return versions;
}

const std::vector<std::string>& supportedVersions() {
  static const std::vector<std::string> versions = [] {
    std::vector<std::string> all = newerVersions();
    all.insert(all.end(), olderVersions().begin(), olderVersions().end());
    return all;
  }();
  return versions;
}

std::string encode(const Response& response, bool htmlSafe) {
  std::string out;
  appendResponse(out, response, htmlSafe);
  return out;
}

std::string encode(const Notification& notification, bool htmlSafe) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"method\":";
  out += wireJSON(Value::string(notification.Method), htmlSafe);
  if (notification.Params) {
    out += ",\"params\":";
    out += wireJSON(*notification.Params, htmlSafe);
  }
  out += '}';
  return out;
}

std::string encode(const Message& message, bool htmlSafe) {
  return std::visit([htmlSafe](const auto& m) { return encode(m, htmlSafe); }, message);
}

std::string encode(const Reply& reply, bool htmlSafe) {
  if (!reply.Batch && reply.Responses.size() == 1) return encode(reply.Responses.front(), htmlSafe);
  std::string out = "[";
  for (size_t i = 0; i < reply.Responses.size(); ++i) {
    if (i > 0) out += ',';
    appendResponse(out, reply.Responses[i], htmlSafe);
  }
  out += ']';
  return out;
}

Result<Request, Response> parseRequest(std::string_view message) {
  Result<Value> parsed = parseMessage(message);
  if (!parsed.ok()) return errorResponse("null", -32700, "invalid JSON", 400);
  return requestOf(*parsed);
}

Result<Request, Response> requestOf(const Value& value) {
  auto notRequest = [] { return errorResponse("null", -32600, "a request must be a JSON object", 400); };
  if (!value.isObject()) return notRequest();
  Request request;
  const Object& object = value.asObject();
  Object::NameList names = object.names();
  // Member names match in any letter case; of two spellings the later one wins.
  for (size_t i = 0; i < names.size(); ++i) {
    std::string name = asciiLower(names[i]);
    const Value& member = object.valueAt(i);
    if (name == "jsonrpc" || name == "method") {
      if (!member.isString() && !member.isNull()) return notRequest();
      std::string text = member.isString() ? member.asString() : "";
      (name == "jsonrpc" ? request.Jsonrpc : request.Method) = std::move(text);
    } else if (name == "id") {
      request.ID = writeJSON(member);
    } else if (name == "params") {
      request.Params = member;
    }
  }
  return request;
}

ConstObjectPtr requestMeta(const Object& params) { return params.obj("_meta"); }

Result<bool, RPCError> era(std::string_view method, const Object& params) {
  ConstObjectPtr meta = requestMeta(params);
  const Value* version = meta ? meta->Get(kProtocolVersionKey) : nullptr;
  if (version != nullptr && version->isString()) {
    const std::string& requested = version->asString();
    if (method == "initialize") return false;
    if (contains(olderVersions(), requested) && !newerOnly(method)) return false;
    if (!contains(newerVersions(), requested)) {
      ObjectPtr data = Object::make();
      data->Set("requested", Value::string(requested));
      List supported;
      for (const std::string& v : supportedVersions()) supported.push_back(Value::string(v));
      data->Set("supported", Value::list(std::move(supported)));
      return RPCError{-32022, "Unsupported protocol version", Value(data), 400};
    }
    const Value* capabilities = meta->Get(kClientCapabilitiesKey);
    if (capabilities != nullptr && capabilities->isObject()) return true;
    return RPCError{-32602, "missing _meta io.modelcontextprotocol/clientCapabilities", std::nullopt, 400};
  }
  if (!newerOnly(method)) return false;
  return RPCError{-32602, "missing _meta io.modelcontextprotocol/protocolVersion", std::nullopt, 400};
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  for (const std::string& item : list) {
    if (item == text) return true;
  }
  return false;
}

int statusOf(const Response& response) {
  if (response.Error && response.Error->HTTPStatus != 0) return response.Error->HTTPStatus;
  return 200;
}

Server::Server(std::string name, std::string version)
    : Name(std::move(name)), Version(std::move(version)), Log([](const std::string&) {}) {}

void Server::addTool(Tool tool) {
  // The schema is a map on the wire: sorted once here, written as it is afterwards.
  tool.InputSchema = sortedMembers(tool.InputSchema);
  std::lock_guard lock(mu_);
  auto it = tools_.find(tool.Name);
  if (it == tools_.end()) {
    order_.push_back(tool.Name);
    std::string name = tool.Name;
    tools_.emplace(std::move(name), std::move(tool));
  } else {
    it->second = std::move(tool);
  }
}

std::vector<Tool> Server::tools() const {
  std::lock_guard lock(mu_);
  std::vector<Tool> out;
  out.reserve(order_.size());
  for (const std::string& name : order_) out.push_back(tools_.find(name)->second);
  return out;
}

std::optional<Tool> Server::findTool(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = tools_.find(name);
  if (it == tools_.end()) return std::nullopt;
  return it->second;
}

void Server::addPrompt(Prompt prompt) { prompts_.push_back(std::move(prompt)); }

void Server::addResourceTemplate(ResourceTemplate resourceTemplate) {
  templates_.push_back(std::move(resourceTemplate));
}

void Server::setResources(std::function<std::vector<Resource>()> provider) { resources_ = std::move(provider); }

Value Server::info() const {
  ObjectPtr out = Object::make();
  out->Set("name", Value::string(Name));
  out->Set("version", Value::string(Version));
  if (!Title.empty()) out->Set("title", Value::string(Title));
  if (!WebsiteURL.empty()) out->Set("websiteUrl", Value::string(WebsiteURL));
  return Value(out);
}

bool Server::respond(CallContext& context, std::string_view message, bool htmlSafe, const Take& take) {
  auto give = [&](Response response, AnswerBudget& budget) {
    std::string text = encode(response, htmlSafe);
    budget.fit(response, text, htmlSafe);
    take(std::move(response), std::move(text));
  };
  bool batch = !message.empty() && message.front() == '[';
  // One bound for all the work of the message, a batch's calls together.
  std::shared_ptr<void> bound = BoundMessage ? BoundMessage(context.Stop, batch) : nullptr;
  if (!batch) {
    AnswerBudget budget(MaxAnswerBytes, false, context.HoldAnswer);
    const RPCError* instead = budget.open() ? nullptr : &budget.notCarriedOut();
    if (std::optional<Response> response = answer(context, parseRequest(message), instead)) {
      give(std::move(*response), budget);
    }
    return false;
  }
  Result<Value> parsed = parseMessage(message);
  if (!parsed.ok() || !parsed->isList()) {
    Response invalid = errorResponse("null", -32700, "invalid JSON", 0);
    std::string text = encode(invalid, htmlSafe);
    take(std::move(invalid), std::move(text));
    return false;
  }
  const List& items = *parsed->asList();
  if (items.empty()) {
    Response empty = errorResponse("null", -32600, "empty batch", 0);
    std::string text = encode(empty, htmlSafe);
    take(std::move(empty), std::move(text));
    return false;
  }
  AnswerBudget budget(MaxAnswerBytes, true, context.HoldAnswer);
  bool answered = false;
  for (const Value& item : items) {
    // Each element is judged alone, as if it had come in a message of its own.
    std::optional<Response> response =
        answer(context, requestOf(item), budget.open() ? nullptr : &budget.notCarriedOut());
    if (!response) continue;
    give(std::move(*response), budget);
    answered = true;
  }
  return answered;
}

std::optional<Reply> Server::handle(CallContext& context, std::string_view message) {
  Reply reply;
  reply.Batch = respond(context, message, false,
                        [&reply](Response&& response, std::string&&) { reply.Responses.push_back(std::move(response)); });
  if (reply.Responses.empty()) return std::nullopt;
  return reply;
}

std::optional<std::string> Server::answerText(CallContext& context, std::string_view message, bool htmlSafe) {
  // The texts are kept apart and joined once, into a text of their size: one that grew as they
  // came would hold up to twice its bytes, and copy them at each growth.
  std::vector<std::string> texts;
  size_t size = 0;
  bool batch = respond(context, message, htmlSafe, [&](Response&&, std::string&& text) {
    size += text.size() + 1;
    texts.push_back(std::move(text));
  });
  if (texts.empty()) return std::nullopt;
  std::string out;
  out.reserve(size + 1 + kAnswerFramingBytes);
  if (batch) out += '[';
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += texts[i];
    std::string().swap(texts[i]);
  }
  if (batch) out += ']';
  return out;
}

std::optional<std::string> Server::handleText(CallContext& context, std::string_view message, bool htmlSafe) {
  std::optional<std::string> text = answerText(context, message, htmlSafe);
  if (message.size() + (text ? text->size() : 0) >= kReturnMemoryAfterBytes && ReturnMemory) ReturnMemory();
  return text;
}

std::optional<Response> Server::handleOne(CallContext& context, std::string_view message) {
  AnswerBudget budget(MaxAnswerBytes, false, context.HoldAnswer);
  std::optional<Response> response;
  {
    std::shared_ptr<void> bound = BoundMessage ? BoundMessage(context.Stop, false) : nullptr;
    response = answer(context, parseRequest(message), budget.open() ? nullptr : &budget.notCarriedOut());
  }
  if (!response) return std::nullopt;
  std::string text = encode(*response);
  budget.fit(*response, text, false);
  return response;
}

std::optional<Response> Server::answer(CallContext& context, Result<Request, Response> parsed,
                                       const RPCError* instead) {
  if (!parsed) return std::move(parsed).error();
  const Request& request = *parsed;
  if (request.Jsonrpc != "2.0" || request.Method.empty()) {
    if (!request.hasID()) return std::nullopt;
    return errorResponse(request.ID, -32600, "not a JSON-RPC 2.0 request", 400);
  }
  if (instead != nullptr) {
    // Not carried out, notifications included.
    if (!request.hasID()) return std::nullopt;
    Response response;
    response.ID = request.ID;
    response.Error = *instead;
    return response;
  }
  MethodResult result = dispatch(context, request);
  if (!request.hasID()) return std::nullopt;
  Response response;
  response.ID = request.ID;
  if (!result) {
    response.Error = std::move(result).error();
    return response;
  }
  if (!*result) return std::nullopt;
  response.Result = std::move(**result);
  return response;
}

MethodResult Server::dispatch(CallContext& context, const Request& request) {
  try {
    ConstObjectPtr params;
    if (!request.Params || request.Params->isNull()) {
      params = Object::make();
    } else if (request.Params->isObject()) {
      params = orEmpty(request.Params->sharedObject());
    } else {
      return RPCError{-32602, "params must be an object", std::nullopt, 400};
    }
    Result<bool, RPCError> generation = era(request.Method, *params);
    if (!generation) return std::move(generation).error();
    context.Newer = *generation;

    MethodResult result = method(*params, context, request);
    if (!result || !*result || !(*result)->isObject()) return result;
    ObjectPtr object = (*result)->asObject().copy();
    if (context.Newer) {
      object->Set("resultType", Value::string("complete"));
      ObjectPtr meta = object->obj("_meta");
      meta = meta ? meta->copy() : Object::make();
      meta->Set("io.modelcontextprotocol/serverInfo", info());
      object->Set("_meta", Value(meta));
    }
    if (object->has("pending")) return std::optional<Value>();
    return std::optional<Value>(Value(object));
  } catch (...) {
    logPanic(Log, request.Method);
  }
  return RPCError{-32603, "internal error in " + request.Method, std::nullopt, 0};
}

Status Server::Serve(std::istream& input, std::ostream& output) {
  std::mutex writeMu;
  bool writeFailed = false;
  int writeCode = 0;
  auto write = [&](const std::string& text) {
    std::lock_guard lock(writeMu);
    if (writeFailed) return;
    errno = 0;
    output << text << '\n';
    output.flush();
    if (!output) {
      writeFailed = true;
      writeCode = errno;
    }
  };
  CallContext context;
  context.Notify = [&](const Message& message) { write(encode(message)); };
  std::string line;
  for (;;) {
    bool got = static_cast<bool>(std::getline(input, line));
    if (!got) {
      if (input.bad()) return Error("read standard input: the stream failed");
      return {};
    }
    std::string_view text = trimBlanks(line);
    if (!text.empty()) {
      context.Newer = false;
      std::optional<std::string> answer;
      try {
        answer = answerText(context, text, false);
      } catch (const std::exception&) {
        // A message too large to decode in the memory there is: answered, and the server goes on.
        answer = encode(errorResponse("null", -32603, "internal error", 0));
      }
      if (answer) write(*answer);
      if (line.size() + (answer ? answer->size() : 0) >= kReturnMemoryAfterBytes) {
        // What a large message built is freed by now; the line's own buffer goes too.
        answer.reset();
        std::string().swap(line);
        if (ReturnMemory) ReturnMemory();
      }
    }
    if (writeFailed) {
      if (writeCode != 0) return files::systemError("write", "standard output", writeCode);
      return Error("write standard output: the stream failed");
    }
    if (input.eof()) return {};
  }
}

}  // namespace pelg::mcp
