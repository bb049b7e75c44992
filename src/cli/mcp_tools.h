#pragma once
// The handlers of the MCP tools: the twelve project tools, each beginning with
// acquireProject, and the three guide tools over the embedded documents.

#include <functional>
#include <string>

#include "cli/mcp_project.h"
#include "mcp/server.h"
#include "model/value.h"
#include "platform/result.h"

namespace pelg::cli {

/// A tool's handler: the call's arguments to a value or an error.
using ToolCall = std::function<Result<Value>(const mcp::Arguments&)>;

ToolCall listRulesTool(MCPProject& project);
ToolCall evaluateRulesTool(MCPProject& project);
ToolCall explainRuleTool(MCPProject& project);
/// The shared handler of check and test, told which of the two it serves.
ToolCall checkTool(MCPProject& project, std::string name);
ToolCall compileTool(MCPProject& project);
ToolCall manifestTool(MCPProject& project);
ToolCall deriveTool(MCPProject& project);
ToolCall analyzeTool(MCPProject& project);
ToolCall proposeRulesetTool(MCPProject& project);
ToolCall listProposalsTool(MCPProject& project);
ToolCall getProposalTool(MCPProject& project);

/// get_spec_section: a section of the specification, or its headings.
Result<Value> specSectionTool(const mcp::Arguments& arguments);
/// get_operator_reference: the operator reference, or the lines about one operator.
Result<Value> operatorReferenceTool(const mcp::Arguments& arguments);
/// get_authoring_guide: a guide, or one section of it.
Result<Value> authoringGuideTool(const mcp::Arguments& arguments);

}  // namespace pelg::cli
