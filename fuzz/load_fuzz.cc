// schemaProblems and Load on arbitrary documents, each beside what it must
// agree with (the schema check carried to its end, the load check). The input is a JSON text
// (YAML files become the same values through the reader that fuzz_yaml
// covers): either a ruleset document, or an object holding `document`, `registry` (id to document) and
// `schemaDocuments` (file name to schema), as the engine's compile command
// takes them. What loads must give a bundle that reads back, and its golden
// tests' requests must evaluate on both channels.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/conformance_operators.h"
#include "engine/engine_protocol.h"
#include "engine/evaluate.h"
#include "values/json.h"
#include "model/ruleset.h"
#include "model/ruleset_schema.h"
#include "model/schema_validator.h"
#include "support.h"

using namespace pelg;

namespace {

const Operators& operators() {
  static const Operators ops = conformanceOperators();
  return ops;
}

// A golden test's given members and its entity and operation, as one request.
Value testRequest(const Object& test) {
  Value request = Value::object();
  Object& r = *request.asObjectPtr();
  r.Set("entity", test.valueOrNull("entity"));
  r.Set("operation", test.valueOrNull("operation"));
  if (ConstObjectPtr given = test.obj("given")) given->each([&](const std::string& name, const Value& v) { r.Set(name, v); });
  return request;
}

void checkLoaded(const RuleSet& ruleset, const Object& document) {
  Value bundle(ruleset.Bundle());
  fuzz::checkRoundTrip(bundle, "bundle");
  auto again = FromBundle(bundle);
  if (!again) fuzz::fatal("the bundle of a loaded ruleset does not read back: " + again.error().message());
  for (const std::string& channel : ruleset.Channels()) {
    auto manifest = ruleset.Manifest(channel);
    if (!manifest) fuzz::fatal("a listed channel has no manifest: " + manifest.error().message());
    if (auto one = FromManifest(Value(*manifest)); !one) {
      fuzz::fatal("a manifest of a loaded ruleset does not read back: " + one.error().message());
    }
  }
  for (ConstListPtr items = document.list("tests"); const Value& test : *items) {
    if (!test.isObject()) continue;
    Value request = testRequest(test.asObject());
    for (const char* channel : {"server", "client"}) {
      auto result = Evaluate(ruleset, request, channel, &operators());
      if (!result) continue;
      auto text = result->MarshalJSON();
      if (!text) fuzz::fatal("an evaluation result does not write: " + text.error().message());
      if (!ParseJSON(*text)) fuzz::fatal("an evaluation result writes text that is no JSON");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The ruleset schema is parsed on its first use; that is no cost of an input.
  (void)schemaProblems(Value::object());
  (void)operators();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryBound bound(size);
  auto input = ParseJSON(fuzz::text(data, size));
  if (!input) return 0;

  Value document = *input;
  ConstObjectPtr registry;
  ConstObjectPtr schemas;
  if (input->isObject() && input->asObject().has("document")) {
    const Object& parts = input->asObject();
    document = parts.valueOrNull("document");
    registry = parts.obj("registry");
    schemas = parts.obj("schemaDocuments");
  }

  // Shortened runs must give what runs carried to their end give.
  std::vector<Problem> problems = schemaProblems(document);
  std::vector<Problem> inFull = schemaProblemsInFull(rulesetSchema(), document);
  bool same = problems.size() == inFull.size();
  for (size_t i = 0; same && i < problems.size(); ++i) same = problems[i].Message == inFull[i].Message;
  if (!same) fuzz::fatal("the shortened schema check differs from the full one");

  // The load check answers as Load does.
  auto alone = Load(document, {}, {});
  Status checked = CheckLoad(document, {}, {});
  if (checked.ok() != alone.ok() || (!alone.ok() && checked.error().message() != alone.error().message())) {
    fuzz::fatal("the load check differs from Load");
  }

  // Loaded as the engine's compile command loads it.
  auto loaded = loadWithTables(document, registry, schemas);
  if (loaded && document.isObject()) checkLoaded(**loaded, document.asObject());
  return 0;
}
