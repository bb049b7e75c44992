/*
 * Finds the embedded ruleset schema file, parses it as JSON, normalizes it and keeps the resulting
 * Object in a function-local static, so parsing happens once, on first use. A failure at any of
 * these steps ends the process through programFault.
 */
#include "model/ruleset_schema.h"

#include <string>

#include "platform/fault.h"
#include "values/json.h"
#include "values/normalize.h"
#include "model/ruleset_schema_files.h"

namespace pelg {
namespace {

[[noreturn]] void brokenSchema(const std::string& reason) {
  programFault("the embedded schema is not valid JSON: " + reason);
}

Value parseSchema() {
  Result<Value> parsed = ParseJSON(rulesetSchemaText());
  if (!parsed.ok()) brokenSchema(parsed.error().message());
  Result<Value> normalized = normalize(*parsed);
  if (!normalized.ok()) brokenSchema(normalized.error().message());
  if (!normalized->isObject()) brokenSchema("the schema is not an object");
  return *normalized;
}

}  // namespace

std::string_view rulesetSchemaText() {
  const schema_files::EmbeddedFile* file = schema_files::findEmbedded("ruleset_schema.json");
  // Without an embedded file of that name the text is an empty view.
  return file != nullptr ? file->bytes : std::string_view();
}

const Value& rulesetSchema() {
  // A function-local static is initialised exactly once, also under concurrent first calls.
  static const Value schema = parseSchema();
  return schema;
}

}  // namespace pelg
