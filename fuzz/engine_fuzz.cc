// The engine protocol's HandleLine on arbitrary lines. Each input is one
// conversation: a new Engine (with the conformance operators) gets every line
// of the input in order, so a "load" can be followed by an "evaluate" of the
// same id. Every response must be one JSON object with a boolean `ok`, and no
// part of a request read into the engine's arena may still be held after its
// line.

#include <cstddef>
#include <cstdint>

#include "engine/conformance_operators.h"
#include "engine/engine_protocol.h"
#include "values/json.h"
#include "values/value_arena.h"
#include "support.h"

using namespace pelg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryBound bound(size);
  std::string_view input = fuzz::text(data, size);
  Engine engine("1.0.0-fuzz", conformanceOperators());
  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string_view line = input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
    input.remove_prefix(line.size());
    std::string response = engine.HandleLine(line);
    if (response.find('\n') != std::string::npos) fuzz::fatal("a response holds a line feed");
    auto parsed = ParseJSON(response);
    if (!parsed) fuzz::fatal("a response is no JSON: " + parsed.error().message());
    const Value* ok = parsed->isObject() ? parsed->asObject().Get("ok") : nullptr;
    if (ok == nullptr || !ok->isBool()) fuzz::fatal("a response without a boolean ok");
    if (ValueArena::retiredBytes() != 0) fuzz::fatal("a part of a request was still held after its line");
  }
  return 0;
}
