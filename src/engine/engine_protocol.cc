// The envelope of the engine protocol: one line to one response, the error
// form, and the dispatch of a request to its command.

#include "engine/engine_protocol.h"

#include <new>
#include <stdexcept>
#include <utility>

#include "values/json.h"
#include "values/json_writer.h"
#include "values/normalize.h"
#include "values/show.h"

namespace pelg {

namespace {

// The response envelope, in its member order: id (when the request has one),
// ok, then result or error. Every response is written through these, in the
// protocol's style: peers read each line as JSON, so bytes that are not UTF-8
// (which requests may carry into ids, fields and messages) come out as \ufffd.
void openResponse(std::string& out, const Value* id) {
  out += '{';
  if (id == nullptr) return;
  out += "\"id\":";
  (void)appendJSON(out, *id, json_styles::kProtocol);  // fails only when normalizing
  out += ',';
}

void beginResult(std::string& out) { out += "\"ok\":true,\"result\":"; }

void closeResponse(std::string& out) { out += '}'; }

// The rest of a response after openResponse: the failure, closed.
void failure(std::string& out, const ProtocolError& error) {
  out += "\"ok\":false,\"error\":";
  (void)appendJSON(out, Value(error.value()), json_styles::kProtocol);
  closeResponse(out);
}

// Whether handling the request keeps no part of it once its response is
// written: an evaluation against a loaded ruleset.
bool keepsNothing(const Value& request) {
  const Object* r = request.objectIf();
  if (r == nullptr) return true;
  const Value* command = r->Get("command");
  return command != nullptr && command->isString() && command->asString() == "evaluate" && !r->has("bundle") &&
         !r->has("manifest");
}

}  // namespace

std::string_view outOfMemoryResponse() {
  return R"({"ok":false,"error":{"code":"BAD_REQUEST","message":"not enough memory to handle the request"}})";
}

ObjectPtr ProtocolError::value() const {
  ObjectPtr o = Object::make();
  o->Set("code", Value::string(Code));
  o->Set("message", Value::string(Message));
  if (Problems) {
    auto list = std::make_shared<List>();
    list->reserve(Problems->size());
    for (const Problem& p : *Problems) list->push_back(problemValue(p));
    o->Set("problems", Value(std::move(list)));
  }
  return o;
}

ProtocolError badRequest(std::string message) { return ProtocolError{"BAD_REQUEST", std::move(message), std::nullopt}; }

Engine::Engine(std::string version, Operators operators)
    : version_(std::move(version)), operators_(std::move(operators)) {}

std::string Engine::HandleLine(std::string_view line) {
  std::string out;
  handleLineInto(line, out);
  return out;
}

void Engine::handleLineInto(std::string_view line, std::string& out) {
  out.clear();
  try {
    // The request is read into the arena and released at once after its
    // response is written. A command that may keep a part of what it reads
    // (a loaded ruleset, a compiled bundle) reads the line again outside it.
    ValueArena::Use use(*arena_);
    Result<Value> parsed = Error("");
    {
      ValueArena::Filling filling(*arena_);
      parsed = ParseNormalizedJSON(line);
    }
    if (parsed && !keepsNothing(*parsed)) {
      arena_->release(*parsed);
      parsed = ParseNormalizedJSON(line);
    }
    if (parsed) {
      respond(*parsed, out);
      arena_->release(*parsed);
      return;
    }
    openResponse(out, nullptr);
    failure(out, badRequest("not JSON: " + parsed.error().message()));
  } catch (const std::bad_alloc&) {
    out.clear();
    out += outOfMemoryResponse();
  } catch (const std::length_error&) {
    out.clear();
    out += outOfMemoryResponse();
  }
}

void Engine::respond(const Value& request, std::string& out) {
  // A result that a command writes as text goes straight after "result":, so
  // it is written only once.
  if (!request.isObject()) {
    openResponse(out, nullptr);
    failure(out, badRequest("a request is a JSON object"));
    return;
  }
  const Object& r = request.asObject();
  openResponse(out, r.Get("id"));
  size_t mark = out.size();
  beginResult(out);
  size_t start = out.size();
  Outcome outcome = dispatch(r, &out);
  if (!outcome) {
    out.resize(mark);
    failure(out, outcome.error());
    return;
  }
  if (out.size() == start) (void)appendJSON(out, *outcome, json_styles::kProtocol);
  closeResponse(out);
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
  return badRequest("unknown command " + show(command != nullptr ? *command : Value()));
}

}  // namespace pelg
