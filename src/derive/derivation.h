#pragma once
// The entry of derivation: one entity schema of an OpenAPI description or a
// JSON Schema document becomes a baseline validation ruleset, written in the
// fixed layout of derived files, plus one line per constraint not derived.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/ruleset.h"
#include "values/value.h"
#include "platform/files.h"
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
  std::string SchemaRef;           // the file part of the entity's $ref; fromFile computes it when empty
  int64_t ReadLimit = files::kDefaultReadLimit;  // the most bytes each file read may hold
};

/// What a derivation gives.
struct DerivationResult {
  std::string Ruleset;               // the derived file's bytes
  std::vector<std::string> Skipped;  // "skipped <pointer>: <reason>", in walk order
  /// The derived document that Ruleset is written from: where the strict
  /// reader reads Ruleset back as this very document (readsBackAsItself), a
  /// check of the file may take it instead of reading the text.
  Value Document;
  /// Whether the strict reader reads Ruleset back as Document
  /// (readsBackAsItself of Document, judged as the writer wrote it).
  bool ReadsBack = false;
  /// The derived document as its load check passed it.
  std::optional<CheckedRuleset> Checked;
  /// Whether a schema document a later load of Checked is given answers its
  /// checks as the part of the schema document the load check was given did
  /// (Load's same); empty where the later load is to check in full.
  SameAnswers SchemaAnswersAlike;
};

/// The detail of every refusal of the input by the derivation; the error's text
/// is the message alone.
class DerivationError : public ErrorDetail {
 public:
  explicit DerivationError(std::string message) : Message(std::move(message)) {}
  std::string Message;
};

/// A schema document brought into the value model once, for any number of
/// derivations: checking that every number of a large description reads as a
/// double costs more than deriving one schema from it. Holds the tree shared,
/// never changed; copies are cheap and may be used side by side.
class SchemaDocument {
 public:
  /// The document in the value model; normalize's error when it cannot be.
  static Result<SchemaDocument> of(const Value& document);
  /// Reads the file within readLimit bytes (".json" as JSON, anything else as
  /// YAML), then Of. Read and parse errors come back unchanged.
  static Result<SchemaDocument> read(const std::string& path, int64_t readLimit);

  const Value& value() const { return value_; }

 private:
  explicit SchemaDocument(Value value) : value_(std::move(value)) {}
  Value value_;
};

/// Reads the document (SchemaDocument::read within ReadLimit), fills SchemaRef
/// when empty, then derives from it.
Result<DerivationResult> fromFile(const std::string& path, Options options);

/// The same as fromFile with the file at path read already: fills SchemaRef
/// when empty, then derives from the document.
Result<DerivationResult> fromFile(const std::string& path, const SchemaDocument& document, Options options);

/// Derives from a document already in memory (SchemaDocument::of, then
/// fromSchemaDocument).
Result<DerivationResult> fromDocument(const Value& document, Options options);

/// Derives from a document in the value model. Refusals carry a
/// DerivationError; a derived ruleset that does not load fails with "the
/// derived ruleset does not load: " and the LoadError.
Result<DerivationResult> fromSchemaDocument(const SchemaDocument& document, Options options);

}  // namespace pelg::derive
