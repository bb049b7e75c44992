// The MCP server's handle on arbitrary lines: single messages and batches of
// both generations. The server has stand-in tools (one that echoes, one that
// fails, one that throws, one with required arguments) beside the real guide
// tools, prompts, document resources and completion of hosted mode, which
// read nothing from disk. Every message that needs an answer must get exactly
// one (a listening request gets its acknowledgement instead), nothing else
// may be answered, and every answer must be one line of JSON whose ids are the
// requests' own, in order.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "mcp/server.h"
#include "values/json.h"
#include "platform/utf8.h"
#include "service/mcp_catalogue.h"
#include "service/mcp_guides.h"
#include "support.h"

using namespace pelg;

namespace {

mcp::Server& server() {
  static mcp::Server* s = [] {
    auto* s = new mcp::Server("fuzz", "0");
    s->Instructions = "Fuzz.";
    Value schema = *ParseJSON(R"({"type":"object","required":["a","b"]})");
    s->addTool({"echo", "Echo", "Echoes.", Value(), true,
                [](const mcp::Arguments& a) -> Result<Value> { return Value(a.shallowCopy()); }});
    s->addTool({"fail", "", "Fails.", Value(), true, [](const mcp::Arguments&) -> Result<Value> { return Error("no"); }});
    s->addTool({"boom", "", "Throws.", Value(), true,
                [](const mcp::Arguments&) -> Result<Value> { throw std::runtime_error("boom"); }});
    s->addTool({"needs", "", "Needs a and b.", schema, true,
                [](const mcp::Arguments&) -> Result<Value> { return Value::string("ok"); }});
    static service::MCPProject project;
    for (const char* name : {"get_spec_section", "get_operator_reference", "get_authoring_guide"}) {
      s->addTool({name, "", "", Value(), true, [name](const mcp::Arguments& a) {
                    return service::toolRecord(name)->Handler(service::ToolCall{name, a, project});
                  }});
    }
    for (mcp::Prompt& p : service::prompts(true)) s->addPrompt(std::move(p));
    static project::Invocation context;
    s->setResources([] { return service::listResources(context, true); });
    s->addResourceTemplate({"pelg://spec/{section}", "spec-section", "", "", "text/markdown"});
    s->ResolveResource = service::resolveSpecSection;
    s->Complete = [](const std::string& type, const std::string& name, const std::string& argument,
                     const std::string& value) {
      return service::completeArgument(context, true, type, name, argument, value);
    };
    return s;
  }();
  return *s;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

/// What one element must get: an answer, nothing, or either (a listening
/// request, whose acknowledgement stands in for the answer).
enum class Needs { Answer, Nothing, AnswerOrAcknowledgement };

/// Judged from the raw value alone: anything but a well-typed object without
/// an id member needs an answer.
Needs needs(const Value& message, std::string* id) {
  if (!message.isObject()) {
    *id = "null";
    return Needs::Answer;
  }
  const Object& o = message.asObject();
  bool hasID = false;
  std::string method;
  for (size_t i = 0; i < o.names().size(); ++i) {
    std::string name = lower(o.names()[i]);
    const Value& v = o.valueAt(i);
    if ((name == "jsonrpc" || name == "method") && !v.isString() && !v.isNull()) {
      *id = "null";
      return Needs::Answer;
    }
    if (name == "method") method = v.isString() ? v.asString() : "";
    if (name == "id") {
      hasID = true;
      *id = writeJSON(v);
    }
  }
  if (!hasID) return Needs::Nothing;
  return method == "subscriptions/listen" ? Needs::AnswerOrAcknowledgement : Needs::Answer;
}

/// One message's answer (or its absence) against what it needs.
void checkOne(const Value& message, const std::optional<mcp::Response>& response, int acknowledgements) {
  std::string id;
  Needs need = needs(message, &id);
  if (need == Needs::Nothing) {
    if (response) fuzz::fatal("an answer for a message that needs none: " + writeJSON(message));
    return;
  }
  if (!response) {
    if (need == Needs::AnswerOrAcknowledgement && acknowledgements == 1) return;
    fuzz::fatal("no answer for " + writeJSON(message));
  }
  if (need == Needs::AnswerOrAcknowledgement && acknowledgements != 0) fuzz::fatal("a listening request was answered too");
  std::string text = encode(*response);
  if (text.find('\n') != std::string::npos) fuzz::fatal("an answer holds a line feed");
  if (!utf8::valid(text)) fuzz::fatal("an answer is no UTF-8: " + text);
  Result<Value> parsed = ParseJSON(text);
  if (!parsed.ok()) fuzz::fatal("an answer is no JSON: " + parsed.error().message() + ": " + text);
  if (response->ID != id) fuzz::fatal("answered " + response->ID + " for " + id);
  if (response->Result.has_value() == response->Error.has_value()) fuzz::fatal("an answer needs a result or an error");
}

/// The answer of one message on its own, with the acknowledgements it sent.
std::optional<mcp::Response> alone(mcp::Server& s, std::string_view message, int& acknowledgements) {
  acknowledgements = 0;
  mcp::CallContext context;
  context.Notify = [&](const mcp::Message& sent) {
    ++acknowledgements;
    if (!ParseJSON(encode(sent, true)).ok()) fuzz::fatal("a notification is no JSON");
  };
  return s.handleOne(context, message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryBound bound(size);
  std::string_view input = fuzz::text(data, size);
  mcp::Server& s = server();
  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string_view line = input.substr(0, end == std::string_view::npos ? input.size() : end);
    input.remove_prefix(std::min(input.size(), line.size() + 1));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty()) continue;

    // JSON text is UTF-8: a line with other bytes is broken JSON.
    Result<Value> parsed = utf8::valid(line) ? ParseJSON(line) : Result<Value>(Error("not UTF-8"));
    if (line.front() != '[') {
      int acknowledgements = 0;
      std::optional<mcp::Response> response = alone(s, line, acknowledgements);
      if (!parsed.ok()) {
        if (!response || response->ID != "null" || !response->Error) fuzz::fatal("broken JSON needs an error answer");
      } else {
        checkOne(*parsed, response, acknowledgements);
      }
      continue;
    }
    mcp::CallContext context;
    context.Notify = [](const mcp::Message&) {};
    std::optional<mcp::Reply> reply = s.handle(context, line);
    if (!parsed.ok() || !parsed->isList() || parsed->asList()->empty()) {
      if (!reply || reply->Batch || reply->Responses.size() != 1 || reply->Responses[0].ID != "null")
        fuzz::fatal("a broken batch needs one answer");
      continue;
    }
    // A batch is answered as its elements would be one by one.
    mcp::Reply expected{true, {}};
    for (const Value& element : *parsed->asList()) {
      int acknowledgements = 0;
      std::optional<mcp::Response> response = alone(s, writeJSON(element), acknowledgements);
      checkOne(element, response, acknowledgements);
      if (response) expected.Responses.push_back(std::move(*response));
    }
    if (expected.Responses.empty()) {
      if (reply) fuzz::fatal("a batch that needs no answer was answered");
      continue;
    }
    if (!reply || !reply->Batch) fuzz::fatal("a batch must be answered by a list");
    if (encode(*reply) != encode(expected)) fuzz::fatal("a batch answered otherwise than its elements");
  }
  return 0;
}
