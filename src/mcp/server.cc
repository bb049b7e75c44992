// The protocol core: registries, message handling, the generation decision,
// dispatch with its recovery guard and result envelope, and the standard
// input/output transport. The methods themselves are in methods.cc.

#include "mcp/server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <istream>
#include <ostream>
#include <vector>

#include "mcp/batch_elements.h"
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

constexpr int kAnswerLimitCode = -32000;

/// Why an answer takes no more: its message's limit, or the room the transport holds for answers.
enum class Full { No, Limit, NoRoom };

/// What is left of the answer to one message, a single request (elements 0) or a batch of so
/// many elements. Each text is held and counted before it is kept; the first that does not fit
/// fills the answer, and requests still to come are not carried out. Room for one last error
/// is kept back until the last element, so that where even the errors in place of answers no
/// longer fit, that error answers the rest and the answer still ends within its limit.
class AnswerBudget {
 public:
  AnswerBudget(size_t limit, size_t elements, const std::function<bool(size_t)>& hold, bool htmlSafe)
      : limit_(limit), elements_(elements), hold_(hold), htmlSafe_(htmlSafe), used_(elements > 0 ? 1 : 0) {
    for (Full reason : {Full::Limit, Full::NoRoom}) {
      for (bool carriedOut : {false, true}) {
        for (size_t element : {size_t{0}, elements_}) {
          reserve_ = std::max(reserve_, encode(last(reason, element, carriedOut), htmlSafe_).size() + batchBytes());
        }
      }
    }
    // The limit is never below kLeastAnswerBytes, which holds any of them.
    reserve_ = std::min(reserve_, limit_ - used_);
    // Without room for that error, no request of the message is carried out.
    reserveHeld_ = !hold_ || hold_(reserve_);
    if (!reserveHeld_) full_ = Full::NoRoom;
  }

  /// Whether requests are still carried out: the answer is not full, and the transport has
  /// room left for answers at all.
  bool open() {
    if (full_ == Full::No && hold_ && !hold_(0)) full_ = Full::NoRoom;
    return full_ == Full::No;
  }

  /// Keeps the text of the response to the element (0 for a single request) when it fits;
  /// else the answer is full, and false.
  bool keep(const std::string& text, size_t element) {
    size_t cost = text.size() + batchBytes();
    bool lastElement = elements_ == 0 || element + 1 == elements_;
    if (!reserveHeld_) {
      // What the transport could not hold room for: only the one error in place of a single
      // request's answer, as small as the last error would be.
      return elements_ == 0 && cost <= reserve_;
    }
    // The last element's response may take the room kept back: no error comes after it.
    size_t room = limit_ - used_ - (lastElement ? 0 : reserve_);
    if (cost > room) {
      fill(Full::Limit);
      return false;
    }
    size_t held = lastElement ? std::min(cost, reserve_) : 0;
    if (hold_ && cost > held && !hold_(cost - held)) {
      fill(Full::NoRoom);
      return false;
    }
    used_ += cost;
    return true;
  }

  /// Whether a response of at least that many bytes, as written, does not fit where keep would
  /// hold it: the answer is then full, as keep finds it, and nothing is held.
  bool beyond(size_t leastBytes, size_t element) {
    size_t cost = leastBytes + batchBytes();
    if (!reserveHeld_) return !(elements_ == 0 && cost <= reserve_);
    bool lastElement = elements_ == 0 || element + 1 == elements_;
    size_t room = limit_ - used_ - (lastElement ? 0 : reserve_);
    if (cost <= room) return false;
    fill(Full::Limit);
    return true;
  }

  /// The most bytes a response may take as written.
  size_t limit() const { return limit_; }

  /// The error in place of an answer that did not fit, once its request was carried out.
  Response leftOut(std::string id) const { return leftOutAs(full_, std::move(id)); }

  /// The error in place of a request that comes after the answer is full.
  const RPCError& notCarriedOut() {
    if (notCarriedOut_.Message.empty()) notCarriedOut_ = notCarriedOutError(full_);
    return notCarriedOut_;
  }

  /// The error that ends the answer at the element whose response did not fit: it stands for
  /// that response and for everything after it. Its bytes are those kept back.
  Response last(size_t element, bool carriedOut) const { return last(full_, element, carriedOut); }

 private:
  size_t batchBytes() const { return elements_ > 0 ? 1 : 0; }  // "[", then "," or "]" after each

  void fill(Full reason) {
    if (full_ == Full::No) full_ = reason;
  }

  std::string leftOutWhy(Full reason) const {
    return reason == Full::NoRoom ? "the server holds as many answers as it may"
                                  : "it would take the answer to this message beyond " + std::to_string(limit_) +
                                        " bytes";
  }

  std::string fullWhy(Full reason) const {
    return reason == Full::NoRoom ? "the server holds as many answers as it may"
                                  : "the answer to this message has reached its limit of " + std::to_string(limit_) +
                                        " bytes";
  }

  RPCError notCarriedOutError(Full reason) const {
    if (reason == Full::NoRoom) {
      return RPCError{kAnswerLimitCode, "not carried out: " + fullWhy(reason) + "; send this request again later",
                      std::nullopt, 503};
    }
    return RPCError{kAnswerLimitCode, "not carried out: " + fullWhy(reason) + "; send this request again in another message",
                    std::nullopt, 0};
  }

  Response last(Full reason, size_t element, bool carriedOut) const {
    if (elements_ == 0) {
      if (carriedOut) return leftOutAs(reason, "null");
      Response response;
      response.ID = "null";
      response.Error = notCarriedOutError(reason);
      return response;
    }
    // Elements are counted from 1, as a client counts them.
    std::string at = std::to_string(element + 1);
    std::string again = reason == Full::NoRoom ? "later" : "in another message";
    std::string message;
    if (!carriedOut) {
      message = "not carried out: " + fullWhy(reason) + "; the requests of this batch from its element " + at +
                " on are not answered, and none of them was carried out; send them again " + again;
    } else if (element + 1 == elements_) {
      message = fullWhy(reason) + "; the answer to the last element of this batch, " + at +
                ", is left out; it was carried out";
    } else {
      message = fullWhy(reason) + "; the requests of this batch from its element " + at + " on are not answered: element " +
                at + " was carried out, the rest were not; send the rest again " + again;
    }
    return errorResponse("null", kAnswerLimitCode, std::move(message), 0);
  }

  Response leftOutAs(Full reason, std::string id) const {
    // Carried out, so no status that bids the client send it again.
    return errorResponse(std::move(id), kAnswerLimitCode,
                         "the answer to this request is left out: " + leftOutWhy(reason) + "; the request was carried out",
                         0);
  }

  size_t limit_;
  size_t elements_;
  const std::function<bool(size_t)>& hold_;
  bool htmlSafe_;
  size_t used_;
  size_t reserve_ = 0;
  bool reserveHeld_ = true;
  Full full_ = Full::No;
  RPCError notCarriedOut_;
};

/// At least how many bytes the response's result takes as written: its texts and member names,
/// each as often as it is reached; counted no further than beyond cap.
size_t leastResultBytes(const Response& response, size_t cap) {
  if (!response.Result) return 0;
  size_t bytes = 0;
  std::vector<const Value*> pending{&*response.Result};
  while (!pending.empty() && bytes <= cap) {
    const Value* value = pending.back();
    pending.pop_back();
    if (value->isString()) {
      bytes += value->asString().size();
    } else if (const List* items = value->listIf()) {
      for (const Value& item : *items) pending.push_back(&item);
    } else if (const Object* object = value->objectIf()) {
      object->each([&](const std::string& name, const Value& member) {
        bytes += name.size();
        pending.push_back(&member);
      });
    }
  }
  return bytes;
}

/// Hands take the response to the element when the budget keeps it, else the error in its place
/// (once its request was carried out), else the error that ends the answer; false in that last case.
bool give(AnswerBudget& budget, Response response, size_t element, bool carriedOut, bool htmlSafe,
          const std::function<void(Response&&, std::string&&)>& take) {
  // A result whose texts alone take more than the answer has room for is not written to be
  // found too long: written, a large one holds about twice its texts again.
  std::string text;
  bool kept = false;
  if (!budget.beyond(leastResultBytes(response, budget.limit()), element)) {
    text = encode(response, htmlSafe);
    kept = budget.keep(text, element);
  }
  if (!kept && carriedOut) {
    response = budget.leftOut(std::move(response.ID));
    text = encode(response, htmlSafe);
    kept = budget.keep(text, element);
  }
  if (!kept) {
    // Its bytes were kept back from the start.
    response = budget.last(element, carriedOut);
    text = encode(response, htmlSafe);
  }
  take(std::move(response), std::move(text));
  return kept;
}

}  // namespace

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
      (name == "jsonrpc" ? request.Jsonrpc : request.Method) = textOrEmpty(member);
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

size_t Server::answerLimit() const { return std::max(MaxAnswerBytes, kLeastAnswerBytes); }

void Server::respondOne(CallContext& context, std::string_view message, bool htmlSafe, const Take& take) {
  // One bound for all the work of the message.
  std::shared_ptr<void> bound = BoundMessage ? BoundMessage(context.Stop, false) : nullptr;
  AnswerBudget budget(answerLimit(), 0, context.HoldAnswer, htmlSafe);
  bool carriedOut = false;
  const RPCError* instead = budget.open() ? nullptr : &budget.notCarriedOut();
  if (std::optional<Response> response = answer(context, parseRequest(message), instead, carriedOut)) {
    give(budget, std::move(*response), 0, carriedOut, htmlSafe, take);
  }
}

bool Server::respond(CallContext& context, std::string_view message, bool htmlSafe, const Take& take) {
  bool batch = !message.empty() && message.front() == '[';
  if (!batch) {
    respondOne(context, message, htmlSafe, take);
    return false;
  }
  // The elements are read one at a time, twice: the whole batch is judged before any of it
  // runs, and none of it is held decoded meanwhile.
  std::optional<size_t> elements = batchElementCount(message);
  if (!elements || *elements == 0) {
    Response refused = elements ? errorResponse("null", -32600, "empty batch", 0)
                                : errorResponse("null", -32700, "invalid JSON", 0);
    std::string text = encode(refused, htmlSafe);
    take(std::move(refused), std::move(text));
    return false;
  }
  // One bound for all the work of the message, a batch's calls together.
  std::shared_ptr<void> bound = BoundMessage ? BoundMessage(context.Stop, true) : nullptr;
  AnswerBudget budget(answerLimit(), *elements, context.HoldAnswer, htmlSafe);
  bool answered = false;
  size_t element = 0;
  eachBatchElement(message, [&](std::string_view text) {
    size_t at = element++;
    Result<Value> item = ParseJSON(text);
    if (!item.ok()) return true;  // read as JSON already
    // Each element is judged alone, as if it had come in a message of its own.
    bool carriedOut = false;
    const RPCError* instead = budget.open() ? nullptr : &budget.notCarriedOut();
    std::optional<Response> response = answer(context, requestOf(*item), instead, carriedOut);
    if (!response) return true;
    answered = true;
    return give(budget, std::move(*response), at, carriedOut, htmlSafe, take);
  });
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
  // The texts are gathered into pieces, small ones together and large ones apart, and joined
  // once into a text of their size: one that grew as they came would hold up to twice its
  // bytes and copy them at each growth, and a string of its own for each small text would
  // cost more than the text.
  constexpr size_t kPieceBytes = size_t{64} << 10;
  std::vector<std::string> pieces;
  size_t size = 0;
  bool batch = respond(context, message, htmlSafe, [&](Response&&, std::string&& text) {
    size += text.size() + 1;
    if (!pieces.empty() && pieces.back().size() + text.size() < kPieceBytes) {
      pieces.back() += ',';
      pieces.back() += text;
    } else if (text.size() < kPieceBytes) {
      std::string piece;
      piece.reserve(kPieceBytes);
      piece += text;
      pieces.push_back(std::move(piece));
    } else {
      pieces.push_back(std::move(text));
    }
  });
  if (pieces.empty()) return std::nullopt;
  std::string out;
  out.reserve(size + 1 + kAnswerFramingBytes);
  if (batch) out += '[';
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += ',';
    out += pieces[i];
    std::string().swap(pieces[i]);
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
  std::optional<Response> out;
  respondOne(context, message, false, [&out](Response&& response, std::string&&) { out = std::move(response); });
  return out;
}

std::optional<Response> Server::answer(CallContext& context, Result<Request, Response> parsed,
                                       const RPCError* instead, bool& carriedOut) {
  carriedOut = false;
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
  carriedOut = true;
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
    ObjectPtr object = (*result)->asObject().shallowCopy();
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
      } catch (...) {
        // A message too large to decode in the memory there is: answered, the
        // failure logged, and the server goes on.
        logPanic(Log, "the answer to a message on the standard streams");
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
