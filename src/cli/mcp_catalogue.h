#pragma once
// The fifteen tools of the MCP server as AI coding tools read them: name,
// description, input schema and read-only flag, in registration order, and
// the files argument that hosted mode adds.

#include <vector>

#include "cli/mcp_project.h"
#include "mcp/server.h"
#include "model/value.h"

namespace pelg::cli {

/// The catalogue records in registration order, with empty titles and their
/// handlers bound to the project. Schemas are made afresh on every call.
std::vector<mcp::Tool> catalogue(MCPProject& project);
/// The schema of one {path, content} file entry.
Value fileEntrySchema();
/// The files argument of the hosted file tools.
Value hostedFilesArgument();

}  // namespace pelg::cli
