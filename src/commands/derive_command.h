#pragma once
// The derive command and the one derivation entry it shares with analysis
// (analyze --derive) and the MCP derive tool.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/propose.h"
#include "derive/derivation.h"
#include "platform/files.h"
#include "platform/result.h"
#include "values/value.h"
#include "project/context.h"

namespace pelg::commands {

/// What runDerive takes: the derivation's own options, an empty text meaning
/// "not given" (SchemaRef stays empty: the derivation takes it from Output).
using DeriveOptions = derive::Options;

/// The first 64 KiB of the file; "" when it cannot be opened, is no regular
/// file or lies on a file system of the kernel (files::onKernelFileSystem).
std::string readHead(const std::string& path);

/// A schema document that many derivations share: its head and the document
/// itself (read within readLimit bytes, parsed and brought into the value model,
/// or the error of that) are each taken from the file at their first use and
/// kept, so that a run over many schemas of one document reads it once. One
/// source is used by one thread at a time.
class DerivationSource {
 public:
  DerivationSource(std::string path, int64_t readLimit) : path_(std::move(path)), readLimit_(readLimit) {}

  const std::string& path() const { return path_; }
  /// readHead of the path, read at the first call.
  const std::string& head();
  /// derive::SchemaDocument::read of the path, read at the first call.
  const Result<derive::SchemaDocument>& document();

 private:
  std::string path_;
  int64_t readLimit_;
  std::optional<std::string> head_;
  std::optional<Result<derive::SchemaDocument>> document_;
};

/// Derives from the document at path. Without Schema and Pointer the document
/// must look like OpenAPI by its head, else "<path> is a JSON Schema: name the
/// entity schema with --pointer, e.g. /$defs/Order". Reads the document and the
/// Tests and CodesFrom files as given: callers confine those paths first.
/// Keeps no state; calls may run side by side.
Result<derive::DerivationResult> runDerive(const std::string& path, const DeriveOptions& options);

/// The same derivation from a source that keeps the document between calls;
/// the Tests and CodesFrom files are read at every call.
Result<derive::DerivationResult> runDerive(DerivationSource& source, const DeriveOptions& options);

/// Why a check of the derived ruleset, once written at output, would not read
/// the schema document its entities name: "its schema reference %q leads to %q,
/// outside the project" (project::referenceRefusal from the output's folder, as
/// that check judges it); none when it would read it.
std::optional<std::string> schemaReferenceRefusal(const project::Invocation& invocation, const std::string& output,
                                                  const Value& derived);

/// The project's rules directory relative to its root with "/" separators;
/// "rules" when the configuration cannot be loaded or no relative path exists.
std::string rulesDirRel(const project::Invocation& invocation);

/// The known reading of the derived file when it is proposed at path: the
/// derived document and its load check, when the file is known to read back as
/// that document; else none, and the proposal's check reads the file.
KnownReadings knownReadings(const std::string& path, const derive::DerivationResult& derived);

/// The rationale of a derived-ruleset proposal, listing the skipped lines.
std::string deriveRationale(const std::vector<std::string>& skipped);

}  // namespace pelg::commands
