#pragma once
// A generic Model Context Protocol server over JSON-RPC 2.0: registries of
// tools, prompts, resources and resource templates supplied by its user, the
// handling of single messages and batches shared by every transport, the
// choice between the two protocol generations, and the transport on standard
// input and output. It knows nothing of rulesets.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "values/value.h"
#include "platform/allocator.h"
#include "platform/result.h"

namespace pelg::mcp {

/// The newer, stateless protocol generation.
inline constexpr std::string_view kNewerVersion = "2026-07-28";
/// The member of a request's "_meta" that names the newer generation's version.
inline constexpr std::string_view kProtocolVersionKey = "io.modelcontextprotocol/protocolVersion";
/// The newer generation's versions ("2026-07-28").
const std::vector<std::string>& newerVersions();
/// The older generation's versions, most preferred first.
const std::vector<std::string>& olderVersions();
/// The newer list followed by the older list: five versions, newest first.
const std::vector<std::string>& supportedVersions();

/// The most bytes the answer to one message takes unless the server is told otherwise: far
/// beyond what a client reads in one answer, and far below what a batch of many large
/// answers would make.
inline constexpr size_t kDefaultMaxAnswerBytes = size_t{64} << 20;
/// The least that the answer to one message may be held to: room for an answer of some size and
/// for the error that ends an answer that is full.
inline constexpr size_t kLeastAnswerBytes = 1024;
/// A message whose text and answer together reach this many bytes leaves enough freed
/// memory behind to give it back to the system once it is answered.
inline constexpr size_t kReturnMemoryAfterBytes = size_t{1} << 20;

/// The bytes that the text of an answer (handleText) has room for beyond its own: what a
/// transport puts around it (an event's field names, a line end).
inline constexpr size_t kAnswerFramingBytes = 32;

/// The arguments of a tool call: the params' arguments object.
using Arguments = Object;

struct Tool {
  std::string Name;
  std::string Title;
  std::string Description;
  /// A JSON Schema object; tools/call reads its required list. Null when the tool has none.
  Value InputSchema;
  bool ReadOnly = false;
  /// The tool itself: a text (sent as it is) or any JSON value (sent as indented
  /// JSON), or an error (sent as a tool error result).
  std::function<Result<Value>(const Arguments&)> Call;
};

struct Resource {
  std::string URI;
  std::string Name;
  std::string Title;
  std::string Description;
  std::string MIMEType;
  std::function<Result<std::string>()> Read;
};

struct ResourceTemplate {
  std::string URITemplate;
  std::string Name;
  std::string Title;
  std::string Description;
  std::string MIMEType;
};

struct PromptArgument {
  std::string Name;
  std::string Description;
  bool Required = false;
};

/// A prompt's text arguments by name.
using PromptArguments = std::map<std::string, std::string, std::less<>>;

struct Prompt {
  std::string Name;
  std::string Title;
  std::string Description;
  std::vector<PromptArgument> Arguments;
  std::function<Result<std::string>(const PromptArguments&)> Get;
};

/// A JSON-RPC error. httpStatus is never written: it is what an HTTP
/// transport answers with (0: none, which means 200).
struct RPCError {
  int Code = 0;
  std::string Message;
  std::optional<Value> Data;
  int HTTPStatus = 0;
};

/// What a method gives: its result, nothing (an accepted notification or a
/// pending result), or the error to answer with.
using MethodResult = Result<std::optional<Value>, RPCError>;

/// One decoded request. id is the raw JSON text of the id member, empty when
/// the member is missing (null, "" and 0 are ids like any other).
struct Request {
  std::string Jsonrpc;
  std::string ID;
  std::string Method;
  /// The params member as read; nothing when it is missing.
  std::optional<Value> Params;

  bool hasID() const { return !ID.empty(); }
};

/// A response: jsonrpc "2.0", the request's id as received (left out when
/// empty), then result or error.
struct Response {
  std::string ID;
  std::optional<Value> Result;
  std::optional<RPCError> Error;
};

/// A notification: jsonrpc "2.0", method, params (left out when absent).
struct Notification {
  std::string Method;
  std::optional<Value> Params;
};

/// What a method may send at once on its request's channel.
using Message = std::variant<Notification, Response>;

/// What handle gives to send: one response, or the responses of a batch
/// (written as a JSON array).
struct Reply {
  bool Batch = false;
  std::vector<Response> Responses;
};

/// What travels with every request from the transport to the method.
struct CallContext {
  /// The transport's cancellation (an HTTP request's own; never on standard streams).
  std::stop_token Stop;
  /// Set by dispatch once the generation is known; read by the methods and transports.
  bool Newer = false;
  /// Sends a message on the request's channel at once; may be empty.
  std::function<void(const Message&)> Notify;
  /// Holds the bytes of a response, as written, against what the transport may hold at once,
  /// before the response joins the answer; false when there is no room for them: the response
  /// is replaced by an error, and the rest of the message is not carried out. Asked for 0 bytes,
  /// it tells whether any room is left: without it no request of the message is carried out
  /// (an error of HTTP status 503). Empty: the answer is held to the server's MaxAnswerBytes alone.
  std::function<bool(size_t bytes)> HoldAnswer;
};

/// The cancellation of the tool call running on this thread: its request's (CallContext::Stop)
/// while a tool's Call runs, one never requested elsewhere. A tool that works long looks at it.
std::stop_token toolCallStop();

/// The JSON text of the records: compact, record members in their order, the
/// members of every other object sorted by name. With htmlSafe "<", ">" and
/// "&" inside strings are written as \u003c, \u003e and \u0026 (event streams).
std::string encode(const Response& response, bool htmlSafe = false);
std::string encode(const Notification& notification, bool htmlSafe = false);
std::string encode(const Message& message, bool htmlSafe = false);
std::string encode(const Reply& reply, bool htmlSafe = false);

/// The decoded request, or the error response built for a message that is
/// not JSON (-32700, HTTP 400) or not a request object (-32600, HTTP 400).
Result<Request, Response> parseRequest(std::string_view message);
/// parseRequest of a message already read as JSON.
Result<Request, Response> requestOf(const Value& message);
/// The params' _meta member when it is an object, else a null reference.
ConstObjectPtr requestMeta(const Object& params);
/// The generation of a request: true for the newer one, or the refusal.
Result<bool, RPCError> era(std::string_view method, const Object& params);
/// Whether the text is in the list.
bool contains(const std::vector<std::string>& list, std::string_view text);
/// The HTTP status of a response: its error's status when it has one, else 200.
int statusOf(const Response& response);

class Server {
 public:
  /// NewServer: an empty registry, a discarding Log, cache scope "private" for 60 seconds.
  Server(std::string name, std::string version);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string Name;
  std::string Version;
  std::string Title;
  std::string WebsiteURL;
  std::string Instructions;
  /// Receives the diagnostic line of a method that failed abruptly.
  std::function<void(const std::string&)> Log;
  std::string CacheScope = "private";
  std::chrono::milliseconds CacheTTL{60000};
  /// Finds resources that the provider does not list.
  std::function<std::optional<Resource>(const std::string& uri)> ResolveResource;
  /// Argument completion (reference type, reference name, argument name,
  /// argument value); without it completion/complete does not exist.
  std::function<std::vector<std::string>(const std::string&, const std::string&, const std::string&,
                                         const std::string&)>
      Complete;
  /// The most bytes of the answer to one message, as written, the whole of a batch's answer
  /// included: a response that would carry the answer beyond it is replaced by an error, and
  /// the rest of a batch is not carried out (each request with an id is answered with an error
  /// while these fit, and one error answers the rest once they do not). Below kLeastAnswerBytes
  /// it is taken as kLeastAnswerBytes.
  size_t MaxAnswerBytes = kDefaultMaxAnswerBytes;
  /// Opens the bound that all the work of one message shares (the steps and the time of its
  /// tool calls, a batch's as a whole), for as long as what it gives is kept; stop is the
  /// message's cancellation. Empty: none beyond what each tool opens for itself.
  std::function<std::shared_ptr<void>(std::stop_token stop, bool batch)> BoundMessage;
  /// Called once a large message has been answered and what it built is freed
  /// (allocator::returnFreedMemory, unless replaced).
  std::function<void()> ReturnMemory = allocator::returnFreedMemory;
  /// What the work of a call has allocated on its thread is read from, freed blocks
  /// included (allocator::threadBytes, unless replaced): a call that built much gives its
  /// freed memory back, however small its request.
  std::function<uint64_t()> AllocatedOnThread = [] { return allocator::threadBytes().Allocated; };

  /// Stores a copy of the tool under its name; a known name keeps its place.
  void addTool(Tool tool);
  /// Every registered tool, in order of first registration.
  std::vector<Tool> tools() const;
  /// The tool of that name, if any (under the registry lock).
  std::optional<Tool> findTool(std::string_view name) const;
  /// Registration before serving; none of these takes the lock.
  void addPrompt(Prompt prompt);
  void addResourceTemplate(ResourceTemplate resourceTemplate);
  void setResources(std::function<std::vector<Resource>()> provider);

  /// The standard input/output transport: one compact message per line, until
  /// the end of input (success), a failed read or the first failed write.
  Status Serve(std::istream& input, std::ostream& output);

  /// One message, single or batch: what to send, or nothing. The answer stays within
  /// MaxAnswerBytes.
  std::optional<Reply> handle(CallContext& context, std::string_view message);
  /// handle, with the answer as its text (encode); the values it was built from are freed
  /// before this returns, and the memory of a large message is given back (ReturnMemory).
  /// The text has room for kAnswerFramingBytes more, so that a transport frames it in place.
  std::optional<std::string> handleText(CallContext& context, std::string_view message, bool htmlSafe = false);
  /// One request: its response, or nothing (a notification, a pending result). The
  /// response stays within MaxAnswerBytes.
  std::optional<Response> handleOne(CallContext& context, std::string_view message);
  /// One decoded request through the recovery guard, the generation decision,
  /// the method and the result envelope. A result of nothing is an accepted
  /// notification or a pending result.
  MethodResult dispatch(CallContext& context, const Request& request);

  /// The server information: name, version, then title and websiteUrl when not empty.
  Value info() const;
  /// The capabilities object of a generation.
  Value capabilities(bool newer) const;

 private:
  /// A response and its text as it is written.
  using Take = std::function<void(Response&&, std::string&&)>;
  /// Answers the message, handing each response to take in order, within MaxAnswerBytes;
  /// whether the message was a batch.
  bool respond(CallContext& context, std::string_view message, bool htmlSafe, const Take& take);
  /// respond for a message of one request.
  void respondOne(CallContext& context, std::string_view message, bool htmlSafe, const Take& take);
  /// MaxAnswerBytes, at least kLeastAnswerBytes.
  size_t answerLimit() const;
  /// answerText without giving memory back.
  std::optional<std::string> answerText(CallContext& context, std::string_view message, bool htmlSafe);
  /// The response to one request, and in carriedOut whether it was dispatched. With instead, a
  /// request that would be carried out is not, and is answered with that error (a notification
  /// with nothing).
  std::optional<Response> answer(CallContext& context, Result<Request, Response> parsed, const RPCError* instead,
                                 bool& carriedOut);
  MethodResult method(const Object& params, CallContext& context, const Request& request);
  MethodResult callTool(const Object& params, std::stop_token stop);
  MethodResult getPrompt(const Object& params);
  MethodResult readResource(const Object& params, bool newer);
  Value listTools() const;
  Value listPrompts() const;
  Value listResources() const;
  Value listTemplates() const;
  Value complete(const Object& params) const;
  void addCacheMembers(Object& result) const;

  mutable std::mutex mu_;
  std::map<std::string, Tool, std::less<>> tools_;
  std::vector<std::string> order_;
  std::function<std::vector<Resource>()> resources_;
  std::vector<ResourceTemplate> templates_;
  std::vector<Prompt> prompts_;
};

}  // namespace pelg::mcp
