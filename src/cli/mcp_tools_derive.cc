// The derive tool: a baseline ruleset derived from a schema file of the
// project, returned as YAML; nothing is written.

#include "cli/mcp_tools.h"

namespace pelg::cli {

// TODO(derive tool): runs the shared derivation entry once it exists; until
// then every call answers with a tool error.
ToolCall deriveTool(MCPProject& project) {
  return [&project](const mcp::Arguments& arguments) -> Result<Value> {
    Result<ProjectLease> lease = acquireProject(project, arguments);
    if (!lease.ok()) return lease.error();
    return Error("derive is not available yet");
  };
}

}  // namespace pelg::cli
