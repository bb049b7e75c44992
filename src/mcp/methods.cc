// The method catalogue: what each MCP method answers, in both generations.
// Results are built as objects of plain JSON values; dispatch adds the newer
// generation's envelope.

#include <algorithm>
#include <utility>

#include "mcp/server.h"
#include "mcp/wire_json.h"
#include "values/evaluation_budget.h"
#include "values/json.h"
#include "values/normalize.h"
#include "values/string_list.h"
#include "platform/quote.h"
#include "platform/text.h"

namespace pelg::mcp {

namespace {

// Completions are capped at this many values: with 250 candidates, complete sends the first 100,
// sets hasMore true and reports total 250.
constexpr size_t kMaxCompletionValues = 100;

// An empty optional, rather than this, is how a method says there is no response at all, as for
// notifications and for the pending result of subscriptions/listen.
MethodResult ok(ObjectPtr result) { return std::optional<Value>(Value(std::move(result))); }
// An httpStatus of 0 leaves the status to statusOf, which then answers 200.
MethodResult refuse(int code, std::string message, int httpStatus = 0, std::optional<Value> data = std::nullopt) {
  return RPCError{code, std::move(message), std::move(data), httpStatus};
}

Value flag(bool listChanged) {
  ObjectPtr o = Object::make();
  o->Set("listChanged", Value::boolean(listChanged));
  return Value(o);
}

// The content shape shared by tool results and tool errors: a list holding one text item.
Value textContent(std::string s) {
  ObjectPtr item = Object::make();
  item->Set("text", Value::string(std::move(s)));
  item->Set("type", Value::string("text"));
  return Value::list({Value(item)});
}

// Returned through ok(), so a failing tool is answered with a result carrying isError, not with a
// JSON-RPC error.
ObjectPtr toolError(std::string message) {
  ObjectPtr result = Object::make();
  result->Set("content", textContent(std::move(message)));
  result->Set("isError", Value::boolean(true));
  return result;
}

// A string value goes out as its own text with no structuredContent; any other value is
// normalized, its members sorted and written indented by two spaces.
ObjectPtr toolResult(const Value& value) {
  ObjectPtr result = Object::make();
  if (value.isString()) {
    result->Set("content", textContent(value.asString()));
    return result;
  }
  // Numbers go out as the shortest text of their double, as a client reads them back.
  Result<Value> normalized = normalize(value);
  if (!normalized.ok()) return toolError("the result is not JSON: " + normalized.error().message());
  Value sorted = sortedMembers(*normalized);
  // Each form of a large result holds as much again: the work may have to end between them
  // (it holds more memory than it may, say).
  if (std::string reason = workStopped(); !reason.empty()) return toolError(reason);
  result->Set("content", textContent(wireJSON(sorted, true, "  ")));
  // Checked again because the written text is a second full copy of the result alongside the
  // sorted value.
  if (std::string reason = workStopped(); !reason.empty()) return toolError(reason);
  // Only an object becomes structuredContent: for 42 the answer has just the text "42", while
  // {"b":1,"a":2} gets both the text (a before b) and the object.
  if (sorted.isObject()) result->Set("structuredContent", sorted);
  return result;
}

/// The names of the schema's required list that the arguments lack or hold as
/// null, sorted by byte order.
std::vector<std::string> missingRequired(const Value& schema, const Arguments& arguments) {
  std::vector<std::string> missing;
  if (!schema.isObject()) return missing;
  const Value* required = schema.asObject().Get("required");
  if (required == nullptr || !required->isList()) return missing;
  for (const Value& name : *required->asList()) {
    // Non-string entries in the schema's required list are skipped rather than refused.
    if (!name.isString()) continue;
    const Value* given = arguments.Get(name.asString());
    // With required ["b","a"] and arguments {"a":null}, both names count as missing, and the
    // sorted result is ["a","b"].
    if (given == nullptr || given->isNull()) missing.push_back(name.asString());
  }
  std::sort(missing.begin(), missing.end());
  return missing;
}

Value describeResource(const Resource& resource) {
  ObjectPtr o = Object::make();
  o->Set("description", Value::string(resource.Description));
  o->Set("mimeType", Value::string(resource.MIMEType));
  o->Set("name", Value::string(resource.Name));
  if (!resource.Title.empty()) o->Set("title", Value::string(resource.Title));
  o->Set("uri", Value::string(resource.URI));
  return Value(o);
}

}  // namespace

// The resources entry set below in the newer generation replaces the one above, so newer answers
// always list resources, even with no provider or template, and never with subscribe.
Value Server::capabilities(bool newer) const {
  ObjectPtr caps = Object::make();
  caps->Set("tools", flag(false));
  if (resources_ || !templates_.empty()) {
    ObjectPtr resources = Object::make();
    resources->Set("listChanged", Value::boolean(false));
    resources->Set("subscribe", Value::boolean(false));
    caps->Set("resources", Value(resources));
  }
  if (!prompts_.empty()) caps->Set("prompts", flag(false));
  // Completions are announced only when a Complete handler is set, matching the guard in method.
  if (Complete) caps->Set("completions", Value::object());
  if (newer) {
    caps->Set("resources", flag(false));
    caps->Set("extensions", Value::object());
  } else {
    caps->Set("logging", Value::object());
  }
  return Value(caps);
}

void Server::addCacheMembers(Object& result) const {
  // The count of CacheTTL is written as a JSON number, not as a string.
  result.Set("ttlMs", Value::numberText(std::to_string(CacheTTL.count())));
  result.Set("cacheScope", Value::string(CacheScope));
}

// Tools keep the order in which they were first added; idempotentHint and readOnlyHint both follow
// ReadOnly, while destructiveHint and openWorldHint are always false.
Value Server::listTools() const {
  List listed;
  for (const Tool& tool : tools()) {
    ObjectPtr annotations = Object::make();
    annotations->Set("destructiveHint", Value::boolean(false));
    annotations->Set("idempotentHint", Value::boolean(tool.ReadOnly));
    annotations->Set("openWorldHint", Value::boolean(false));
    annotations->Set("readOnlyHint", Value::boolean(tool.ReadOnly));
    if (!tool.Title.empty()) annotations->Set("title", Value::string(tool.Title));
    ObjectPtr o = Object::make();
    o->Set("annotations", Value(annotations));
    o->Set("description", Value::string(tool.Description));
    o->Set("inputSchema", tool.InputSchema);
    o->Set("name", Value::string(tool.Name));
    if (!tool.Title.empty()) o->Set("title", Value::string(tool.Title));
    listed.push_back(Value(o));
  }
  return Value::list(std::move(listed));
}

Value Server::listPrompts() const {
  List prompts;
  for (const Prompt& prompt : prompts_) {
    ObjectPtr o = Object::make();
    // A prompt with no declared arguments has no arguments member at all, rather than an empty
    // list.
    if (!prompt.Arguments.empty()) {
      List arguments;
      for (const PromptArgument& argument : prompt.Arguments) {
        ObjectPtr a = Object::make();
        a->Set("description", Value::string(argument.Description));
        a->Set("name", Value::string(argument.Name));
        a->Set("required", Value::boolean(argument.Required));
        arguments.push_back(Value(a));
      }
      o->Set("arguments", Value::list(std::move(arguments)));
    }
    o->Set("description", Value::string(prompt.Description));
    o->Set("name", Value::string(prompt.Name));
    if (!prompt.Title.empty()) o->Set("title", Value::string(prompt.Title));
    prompts.push_back(Value(o));
  }
  return Value::list(std::move(prompts));
}

Value Server::listResources() const {
  List resources;
  // The provider is called again on every listing; without one the list is empty.
  if (resources_) {
    for (const Resource& resource : resources_()) resources.push_back(describeResource(resource));
  }
  return Value::list(std::move(resources));
}

Value Server::listTemplates() const {
  List templates;
  for (const ResourceTemplate& t : templates_) {
    ObjectPtr o = Object::make();
    o->Set("description", Value::string(t.Description));
    o->Set("mimeType", Value::string(t.MIMEType));
    o->Set("name", Value::string(t.Name));
    if (!t.Title.empty()) o->Set("title", Value::string(t.Title));
    o->Set("uriTemplate", Value::string(t.URITemplate));
    templates.push_back(Value(o));
  }
  return Value::list(std::move(templates));
}

namespace {

// Per thread, so each concurrent tool call sees only its own request's stop token through
// toolCallStop.
thread_local std::stop_token runningToolStop;

/// Makes a request's cancellation that of the tool call running on this thread, for its scope.
class RunningTool {
 public:
  // The previous token is saved and restored by the destructor, so nested scopes unwind correctly.
  explicit RunningTool(std::stop_token stop) : outer_(std::exchange(runningToolStop, std::move(stop))) {}
  ~RunningTool() { runningToolStop = std::move(outer_); }
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

 private:
  std::stop_token outer_;
};

}  // namespace

// Outside a tool call this gives whatever token the thread held before, by default one that can
// never be stopped.
std::stop_token toolCallStop() { return runningToolStop; }

// Only an unknown tool is a JSON-RPC error; missing arguments, a missing handler and a failing
// call are all answered as tool errors inside a result.
MethodResult Server::callTool(const Object& params, std::stop_token stop) {
  const std::string& name = params.str("name");
  std::optional<Tool> tool = findTool(name);
  if (!tool) return refuse(-32602, "unknown tool " + quote(name));
  ConstObjectPtr arguments = orEmpty(params.obj("arguments"));
  std::vector<std::string> missing = missingRequired(tool->InputSchema, *arguments);
  // The required check runs before the handler is looked at, so a tool without a handler still
  // reports missing arguments first.
  if (!missing.empty()) return ok(toolError("missing required argument(s): " + joined(missing, ", ")));
  if (!tool->Call) return ok(toolError("tool " + name + " has no handler"));
  // The scope covers only the handler's run; the token is restored before the result is built.
  RunningTool running(std::move(stop));
  Result<Value> value = tool->Call(*arguments);
  if (!value.ok()) return ok(toolError(value.error().message()));
  // Its answer is made of the value and takes as much again: the work of the message may
  // have to end first (it holds more memory than it may, say).
  if (std::string reason = workStopped(); !reason.empty()) return ok(toolError(reason));
  return ok(toolResult(*value));
}

MethodResult Server::getPrompt(const Object& params) {
  const std::string& name = params.str("name");
  const Prompt* prompt = nullptr;
  // When two prompts share a name, the first one registered is used.
  for (const Prompt& p : prompts_) {
    if (p.Name == name) {
      prompt = &p;
      break;
    }
  }
  if (prompt == nullptr) return refuse(-32602, "unknown prompt " + quote(name));
  PromptArguments arguments;
  if (ConstObjectPtr given = params.obj("arguments")) {
    given->each([&](const std::string& key, const Value& value) {
      // Argument values that are not strings are dropped silently, so a required argument given as
      // a number counts as missing.
      if (value.isString()) arguments[key] = value.asString();
    });
  }
  for (const PromptArgument& declared : prompt->Arguments) {
    if (!declared.Required) continue;
    auto it = arguments.find(declared.Name);
    if (it == arguments.end() || it->second.empty())
      return refuse(-32602, "prompt " + prompt->Name + " needs the argument " + quote(declared.Name));
  }
  // A prompt without a Get handler yields an empty text message rather than an error.
  Result<std::string> produced = prompt->Get ? prompt->Get(arguments) : Result<std::string>(std::string());
  if (!produced.ok()) return refuse(-32602, produced.error().message());
  ObjectPtr content = Object::make();
  content->Set("text", Value::string(*produced));
  content->Set("type", Value::string("text"));
  ObjectPtr message = Object::make();
  message->Set("content", Value(content));
  message->Set("role", Value::string("user"));
  ObjectPtr result = Object::make();
  result->Set("description", Value::string(prompt->Description));
  result->Set("messages", Value::list({Value(message)}));
  return ok(result);
}

MethodResult Server::readResource(const Object& params, bool newer) {
  const std::string& uri = params.str("uri");
  std::optional<Resource> found;
  if (resources_) {
    // The provider's list is searched first, taking the first exact URI match; ResolveResource is
    // asked only when the list has none.
    for (Resource& resource : resources_()) {
      if (resource.URI == uri) {
        found = std::move(resource);
        break;
      }
    }
  }
  if (!found && ResolveResource) found = ResolveResource(uri);
  if (!found) {
    ObjectPtr data = Object::make();
    data->Set("uri", Value::string(uri));
    // Only the code depends on the generation (-32602 for newer, -32002 for older); both carry the
    // uri in data.
    return refuse(newer ? -32602 : -32002, "resource not found: " + uri, 0, Value(data));
  }
  Result<std::string> content = found->Read ? found->Read() : Result<std::string>(std::string());
  if (!content.ok()) return refuse(-32603, content.error().message());
  ObjectPtr item = Object::make();
  item->Set("mimeType", Value::string(found->MIMEType));
  item->Set("text", Value::string(*content));
  item->Set("uri", Value::string(uri));
  ObjectPtr result = Object::make();
  result->Set("contents", Value::list({Value(item)}));
  if (newer) addCacheMembers(*result);
  return ok(result);
}

Value Server::complete(const Object& params) const {
  ConstObjectPtr ref = orEmpty(params.obj("ref"));
  ConstObjectPtr argument = orEmpty(params.obj("argument"));
  std::string type = ref->str("type");
  // Resource references are completed by their uri and every other reference by its name.
  std::string name = type == "ref/resource" ? ref->str("uri") : ref->str("name");
  std::vector<std::string> values = Complete(type, name, argument->str("name"), argument->str("value"));
  List sent;
  for (size_t i = 0; i < values.size() && i < kMaxCompletionValues; ++i) sent.push_back(Value::string(values[i]));
  ObjectPtr completion = Object::make();
  completion->Set("hasMore", Value::boolean(values.size() > kMaxCompletionValues));
  completion->Set("total", Value::numberText(std::to_string(values.size())));
  completion->Set("values", Value::list(std::move(sent)));
  ObjectPtr result = Object::make();
  result->Set("completion", Value(completion));
  return Value(result);
}

MethodResult Server::method(const Object& params, CallContext& context, const Request& request) {
  const std::string& name = request.Method;
  const bool newer = context.Newer;
  // Wraps a list under its member name and, in the newer generation, adds ttlMs and cacheScope.
  auto listed = [&](std::string_view member, Value list) {
    ObjectPtr result = Object::make();
    result->Set(member, std::move(list));
    if (newer) addCacheMembers(*result);
    return ok(result);
  };
  auto cacheable = [&](Value value) {
    // A shallow copy, so adding the cache members leaves the caller's object unchanged.
    ObjectPtr result = value.asObject().shallowCopy();
    if (newer) addCacheMembers(*result);
    return ok(result);
  };

  if (name == "initialize") {
    const std::string& asked = params.str("protocolVersion");
    ObjectPtr result = Object::make();
    // A supported older version is echoed back; anything else gets the first of olderVersions,
    // never a newer version.
    result->Set("protocolVersion", Value::string(contains(olderVersions(), asked) ? asked : olderVersions().front()));
    // initialize always reports the older generation's capabilities, with logging and without
    // extensions.
    result->Set("capabilities", capabilities(false));
    result->Set("serverInfo", info());
    if (!Instructions.empty()) result->Set("instructions", Value::string(Instructions));
    return ok(result);
  }
  // In the newer generation these fall through to method not found with status 404.
  if ((name == "ping" || name == "logging/setLevel") && !newer) return ok(Object::make());
  if (name == "tools/list") return listed("tools", listTools());
  if (name == "tools/call") return callTool(params, context.Stop);
  if (name == "prompts/list") return listed("prompts", listPrompts());
  if (name == "prompts/get") return getPrompt(params);
  if (name == "resources/list") return listed("resources", listResources());
  if (name == "resources/read") return readResource(params, newer);
  if (name == "resources/templates/list") return listed("resourceTemplates", listTemplates());
  // Without a Complete handler this also falls through to method not found.
  if (name == "completion/complete" && Complete) return ok(orEmpty(complete(params).asObjectPtr()));
  if (name == "server/discover" && newer) {
    ObjectPtr result = Object::make();
    result->Set("supportedVersions", stringList(supportedVersions()));
    result->Set("capabilities", capabilities(true));
    if (!Instructions.empty()) result->Set("instructions", Value::string(Instructions));
    return cacheable(Value(result));
  }
  if (name == "subscriptions/listen" && newer) {
    if (context.Notify) {
      ObjectPtr meta = Object::make();
      Value id = Value();
      if (request.hasID()) {
        // The stored id text is parsed back into a value; an absent or unparsable id leaves
        // subscriptionId as null.
        Result<Value> parsed = ParseJSON(request.ID);
        if (parsed.ok()) id = *parsed;
      }
      meta->Set("io.modelcontextprotocol/subscriptionId", id);
      ObjectPtr ackParams = Object::make();
      ackParams->Set("_meta", Value(meta));
      ackParams->Set("notifications", Value::object());
      context.Notify(Notification{"notifications/subscriptions/acknowledged", Value(ackParams)});
    }
    ObjectPtr pending = Object::make();
    // dispatch turns any result that has a pending member into no response, so only the
    // acknowledgement notification reaches the client.
    pending->Set("pending", Value::boolean(true));
    return ok(pending);
  }
  // A notification gets no answer; a request with an id under notifications/ is refused as not
  // found.
  if (name.starts_with("notifications/") && !request.hasID()) return std::optional<Value>();
  return refuse(-32601, "method not found: " + name, 404);
}

}  // namespace pelg::mcp
