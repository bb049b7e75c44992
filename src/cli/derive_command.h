#pragma once
// The derive command and the one derivation entry it shares with analysis
// (analyze --derive) and the MCP derive tool.

#include <string>
#include <vector>

#include "cli/context.h"
#include "derive/derivation.h"
#include "platform/result.h"

namespace pelg::cli {

/// What runDerive takes; an empty text means "not given".
struct DeriveOptions {
  std::string Schema;              // --schema: the OpenAPI component schema
  std::string Pointer;             // --pointer: the entity schema in a JSON Schema document
  std::string ID;                  // --id
  std::string Entity;              // --entity
  std::string Version;             // --version
  std::string Title;               // --title
  std::string Tests;               // a golden-tests file to attach
  std::string CodesFrom;           // an earlier derived ruleset whose finding codes are kept
  std::vector<std::string> Scope;  // one text per --scope
  std::string Output;              // the path the file is meant for
};

/// Derives from the document at path. Without Schema and Pointer the document
/// must look like OpenAPI by its head, else "<path> is a JSON Schema: name the
/// entity schema with --pointer, e.g. /$defs/Order". Reads the document and the
/// Tests and CodesFrom files as given: callers confine those paths first.
/// Keeps no state; calls may run side by side.
Result<derive::DerivationResult> runDerive(const std::string& path, const DeriveOptions& options);

/// The first 64 KiB of the file; "" when it cannot be opened.
std::string readHead(const std::string& path);

/// The project's rules directory relative to its root with "/" separators;
/// "rules" when the configuration cannot be loaded or no relative path exists.
std::string rulesDirRel(const Cli& cli);

/// The rationale of a derived-ruleset proposal, listing the skipped lines.
std::string deriveRationale(const std::vector<std::string>& skipped);

}  // namespace pelg::cli
