// Derivation from arbitrary documents. The input is read as YAML by the
// derivation's own reader and, when it is JSON, by ParseJSON too; every
// component schema of an OpenAPI document (or, for a JSON Schema, its root and
// every $defs member) is derived, a few of them per input, and a schema name
// given for a JSON Schema is refused. A derivation that
// succeeds must give a file that the reader reads back, whose ruleset loads
// again, and the same bytes a second time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "derive/derivation.h"
#include "derive/reader.h"
#include "values/json.h"
#include "model/ruleset.h"
#include "platform/utf8.h"
#include "support.h"

using namespace pelg;

namespace {

// The most entity schemas derived from one input.
constexpr size_t kMaxDerivations = 6;

// Whether the input is UTF-8: the writer writes every byte that is not as
// U+FFFD, so a name holding one is written as another name.
bool validText = true;

void checkDerived(const Value& document, const derive::Options& options, const derive::DerivationResult& result) {
  Result<Value> back = derive::parseYAML(result.Ruleset);
  if (!back) fuzz::fatal("a derived file does not read back: " + back.error().message() + "\n" + result.Ruleset);
  if (!back->isObject() || back->asObject().str("kind") != "RuleSet") fuzz::fatal("a derived file reads back as no ruleset");
  Value schemas = document;
  if (options.Schema.empty() && options.Pointer.empty()) {
    ObjectPtr copy = document.asObject().shallowCopy();
    copy->Set("", document);
    schemas = Value(copy);
  }
  Result<RuleSetPtr> again = Load(*back, Registry(), [schemas](const std::string&) -> std::optional<Value> { return schemas; });
  if (!again && validText) fuzz::fatal("a derived file does not load again: " + again.error().message() + "\n" + result.Ruleset);
  for (const std::string& line : result.Skipped) {
    if (line.rfind("skipped ", 0) != 0) fuzz::fatal("a skipped line does not begin with 'skipped ': " + line);
  }
}

void deriveAll(const Value& document) {
  if (!document.isObject()) {
    derive::Options options;
    options.ID = "fuzz.derived";
    if (derive::fromDocument(document, options)) fuzz::fatal("a document that is no object derived");
    return;
  }
  std::vector<derive::Options> runs;
  auto add = [&](std::string schema, std::string pointer) {
    derive::Options options;
    options.ID = "fuzz.derived";
    options.Entity = "Fuzz";
    options.Schema = std::move(schema);
    options.Pointer = std::move(pointer);
    options.SchemaRef = "./schema.json";
    runs.push_back(std::move(options));
  };
  const Object& root = document.asObject();
  if (root.has("openapi")) {
    Value components = root.valueOrNull("components");
    Value schemas = components.isObject() ? components.asObject().valueOrNull("schemas") : Value();
    if (schemas.isObject()) {
      for (const std::string& name : schemas.asObject().names()) add(name, "");
    }
    if (runs.empty()) add("Missing", "");
  } else {
    // A component name means nothing in a JSON Schema document: it is refused, never ignored.
    derive::Options named;
    named.ID = "fuzz.derived";
    named.Schema = "Fuzz";
    if (derive::fromDocument(document, named)) fuzz::fatal("a schema name was not refused for a JSON Schema document");
    add("", "");
    Value defs = root.valueOrNull("$defs");
    if (defs.isObject()) {
      for (const std::string& name : defs.asObject().names()) {
        std::string pointer = "/$defs/";
        for (char c : name) pointer += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
        add("", pointer);
      }
    }
  }
  if (runs.size() > kMaxDerivations) runs.resize(kMaxDerivations);
  for (size_t i = 0; i < runs.size(); ++i) {
    Result<derive::DerivationResult> result = derive::fromDocument(document, runs[i]);
    if (!result) continue;
    checkDerived(document, runs[i], *result);
    if (i == 0) {
      Result<derive::DerivationResult> second = derive::fromDocument(document, runs[i]);
      if (!second || second->Ruleset != result->Ruleset || second->Skipped != result->Skipped) {
        fuzz::fatal("a second derivation gives other bytes");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryBound bound(size);
  std::string_view input = fuzz::text(data, size);
  validText = utf8::valid(input);
  if (Result<Value> yaml = derive::parseYAML(input)) deriveAll(*yaml);
  if (Result<Value> json = ParseJSON(input)) deriveAll(*json);
  return 0;
}
