// Evaluate on arbitrary requests against one fixed ruleset (evaluate_ruleset.json:
// the document and its entity schema, loaded once), on both channels. The input
// is the request as JSON text. Every result must write as JSON.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "engine/conformance_operators.h"
#include "engine/evaluate.h"
#include "values/json.h"
#include "model/ruleset.h"
#include "support.h"

using namespace pelg;

namespace {

// Built on first call and kept for the process, so every input shares one operator set;
// LLVMFuzzerInitialize calls it so building it is not charged to the first input.
const Operators& operators() {
  static const Operators ops = conformanceOperators();
  return ops;
}

// Stays null until LLVMFuzzerInitialize stores the loaded ruleset, so no input may be evaluated
// before that.
RuleSetPtr& ruleset() {
  static RuleSetPtr loaded;
  return loaded;
}

RuleSetPtr loadFixed() {
  // The file bundles the ruleset under "document" and its schema files by name under
  // "schemaDocuments"; failing to read or load it ends the run.
  std::ifstream in(PELG_FUZZ_DIR "/evaluate_ruleset.json", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parts = ParseJSON(text);
  if (!parts || !parts->isObject()) fuzz::fatal("evaluate_ruleset.json is not a JSON object");
  Value document = parts->asObject().valueOrNull("document");
  ConstObjectPtr schemas = parts->asObject().obj("schemaDocuments");
  // The first lookup finds nothing for any name; the second answers a schema file from the bundled
  // object.
  auto loaded = Load(
      document, [](const std::string&) -> std::optional<Value> { return std::nullopt; },
      [schemas](const std::string& file) -> std::optional<Value> {
        if (const Value* v = schemas->Get(file)) return *v;
        return std::nullopt;
      });
  if (!loaded) fuzz::fatal("evaluate_ruleset.json does not load: " + loaded.error().message());
  return *loaded;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)operators();
  ruleset() = loadFixed();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryBound bound(size);
  auto request = ParseJSON(fuzz::text(data, size));
  // Input that is not JSON is skipped, not counted as a failure.
  if (!request) return 0;
  for (const char* channel : {"server", "client"}) {
    auto result = Evaluate(*ruleset(), *request, channel, &operators());
    // A refused evaluation is allowed; only a result that fails to write, or writes non-JSON, is
    // fatal.
    if (!result) continue;
    auto text = result->MarshalJSON();
    if (!text) fuzz::fatal("an evaluation result does not write: " + text.error().message());
    if (!ParseJSON(*text)) fuzz::fatal("an evaluation result writes text that is no JSON");
  }
  return 0;
}
