#pragma once
// The fifteen tools of the MCP server, one record each: what AI coding tools
// read about a tool (name, title, description, input schema, read-only flag),
// how hosted mode offers it, and its handler, in registration order. Adding a
// tool is one record in mcp_catalogue.cc and one handler (mcp_tools.h).

#include <span>
#include <string_view>

#include "values/value.h"
#include "service/mcp_project.h"

namespace pelg::service {

/// How hosted mode offers a tool.
enum class Hosting : unsigned char {
  /// With the files argument, required: the tool works on the files sent.
  Files,
  /// With the files argument, optional: a draft in another argument may stand in for it.
  OptionalFiles,
  /// As in local mode: the tool reads no project.
  Unchanged,
  /// Left out: the tool needs the project on disk.
  LocalOnly,
};

struct ToolRecord {
  const char* Name;
  const char* Title;
  const char* Description;
  /// Makes the input schema afresh, for the registration to change where hosted mode adds files.
  Value (*InputSchema)();
  /// Left out in read-only mode when false.
  bool ReadOnly;
  Hosting Hosted;
  ToolHandler Handler;
};

/// The records in registration order.
std::span<const ToolRecord> toolRecords();
/// The record of the tool of that name; null when there is none.
const ToolRecord* toolRecord(std::string_view name);
/// The schema of one {path, content} file entry.
Value fileEntrySchema();
/// The files argument of the hosted file tools.
Value hostedFilesArgument();

}  // namespace pelg::service
