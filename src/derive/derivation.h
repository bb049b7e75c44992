#pragma once
// The entry of derivation: one entity schema of an OpenAPI description or a
// JSON Schema document becomes a baseline validation ruleset, written in the
// fixed layout of derived files, plus one line per constraint not derived.

#include <string>
#include <vector>

#include "model/value.h"
#include "platform/result.h"

namespace pelg::derive {

/// The derivation options; an empty text means "not given".
struct Options {
  std::string Schema;              // the component schema's name (OpenAPI)
  std::string Pointer;             // the entity schema's JSON Pointer (JSON Schema)
  std::string ID;                  // the derived ruleset's id
  std::string Entity;              // default: schema name, pointer's last segment or root title
  std::vector<std::string> Scope;  // each "level:id[,level:id...]"
  std::string Version;             // default "1.0.0"
  std::string Title;               // default from the entity and the mode
  std::string Tests;               // a file of golden tests to attach
  std::string CodesFrom;           // an earlier derived ruleset whose finding codes are kept
  std::string Output;              // where the file is meant to go; references are relative to its directory
  std::string SchemaRef;           // the file part of the entity's $ref; FromFile computes it when empty
};

/// What a derivation gives.
struct DerivationResult {
  std::string Ruleset;               // the derived file's bytes
  std::vector<std::string> Skipped;  // "skipped <pointer>: <reason>", in walk order
};

/// The detail of every refusal of the input by the derivation; the error's text
/// is the message alone.
class DerivationError : public ErrorDetail {
 public:
  explicit DerivationError(std::string message) : Message(std::move(message)) {}
  std::string Message;
};

/// Reads the document (".json" as JSON, anything else as YAML), fills SchemaRef
/// when empty, then FromDocument. Read and parse errors come back unchanged.
Result<DerivationResult> FromFile(const std::string& path, Options options);

/// Derives from a document already in memory. Refusals carry a DerivationError;
/// a derived ruleset that does not load fails with "the derived ruleset does
/// not load: " and the LoadError.
Result<DerivationResult> FromDocument(const Value& document, Options options);

}  // namespace pelg::derive
