// The envelope of the engine protocol: one line to one response, the error
// form, and the dispatch of a request to its command.

#include "engine/engine_protocol.h"

#include <new>
#include <stdexcept>
#include <utility>

#include "model/json.h"
#include "model/normalize.h"

namespace pelg {

namespace {

Value text(std::string s) { return Value::string(std::move(s)); }

}  // namespace

std::string_view outOfMemoryResponse() {
  return R"({"ok":false,"error":{"code":"BAD_REQUEST","message":"not enough memory to handle the request"}})";
}

ObjectPtr ProtocolError::value() const {
  ObjectPtr o = Object::make();
  o->Set("code", text(code));
  o->Set("message", text(message));
  if (problems) {
    auto list = std::make_shared<List>();
    list->reserve(problems->size());
    for (const Problem& p : *problems) list->push_back(problemValue(p));
    o->Set("problems", Value(std::move(list)));
  }
  return o;
}

ProtocolError badRequest(std::string message) { return ProtocolError{"BAD_REQUEST", std::move(message), std::nullopt}; }

Engine::Engine(std::string version, Operators operators)
    : version_(std::move(version)), operators_(std::move(operators)) {}

std::string Engine::HandleLine(std::string_view line) {
  std::string out;
  handleLine(line, out);
  return out;
}

void Engine::handleLine(std::string_view line, std::string& out) {
  out.clear();
  try {
    ObjectPtr response;
    Result<Value> parsed = ParseNormalizedJSON(line);
    if (parsed) {
      respond(*parsed, out);
      return;
    }
    response = Object::make();
    response->Set("ok", Value::boolean(false));
    response->Set("error", Value(badRequest("not JSON: " + parsed.error().message()).value()));
    out = writeJSON(Value(std::move(response)));
  } catch (const std::bad_alloc&) {
    out.clear();
    out += outOfMemoryResponse();
  } catch (const std::length_error&) {
    out.clear();
    out += outOfMemoryResponse();
  }
}

ObjectPtr Engine::handle(const Value& request) {
  ObjectPtr response = Object::make();
  Outcome outcome;
  if (!request.isObject()) {
    outcome.error = badRequest("a request is a JSON object");
  } else {
    const Object& r = request.asObject();
    if (const Value* id = r.Get("id")) response->Set("id", *id);
    outcome = dispatch(r);
  }
  if (outcome.error) {
    response->Set("ok", Value::boolean(false));
    response->Set("error", Value(outcome.error->value()));
  } else {
    response->Set("ok", Value::boolean(true));
    response->Set("result", std::move(outcome.result));
  }
  return response;
}

void Engine::respond(const Value& request, std::string& out) {
  // The members of handle's envelope, in its order. A result that a command
  // writes as text goes straight after "result":, so it is written only once.
  out += '{';
  Outcome outcome;
  size_t mark = out.size();
  bool written = false;
  if (!request.isObject()) {
    outcome.error = badRequest("a request is a JSON object");
  } else {
    const Object& r = request.asObject();
    if (const Value* id = r.Get("id")) {
      out += "\"id\":";
      appendValue(out, *id, "", 0);
      out += ',';
    }
    mark = out.size();
    out += "\"ok\":true,\"result\":";
    size_t start = out.size();
    outcome = dispatch(r, &out);
    written = out.size() != start;
  }
  if (outcome.error) {
    out.resize(mark);
    out += "\"ok\":false,\"error\":";
    appendValue(out, Value(outcome.error->value()), "", 0);
  } else if (!written) {
    appendValue(out, outcome.result, "", 0);
  }
  out += '}';
}

Engine::Outcome Engine::dispatch(const Object& request, std::string* text) {
  const Value* command = request.Get("command");
  if (command != nullptr && command->isString()) {
    const std::string& name = command->asString();
    if (name == "version") return version();
    if (name == "load") return load(request);
    if (name == "compile") return compile(request);
    if (name == "manifest") return manifestOrEvaluate(request, false);
    if (name == "evaluate") return manifestOrEvaluate(request, true, text);
    if (name == "expression") return expression(request);
  }
  return Outcome{Value(), badRequest("unknown command " + show(command != nullptr ? *command : Value()))};
}

}  // namespace pelg
