// The analyze tool: the inventory of the project's code base.

#include "cli/mcp_tools.h"

namespace pelg::cli {

// TODO(analyze tool): runs the shared analysis entry once it exists; until
// then every call answers with a tool error.
ToolCall analyzeTool(MCPProject& project) {
  return [&project](const mcp::Arguments& arguments) -> Result<Value> {
    Result<ProjectLease> lease = acquireProject(project, arguments);
    if (!lease.ok()) return lease.error();
    return Error("analyze is not available yet");
  };
}

}  // namespace pelg::cli
