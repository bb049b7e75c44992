#pragma once
// The handlers of the MCP tools: the twelve project tools, which read their
// arguments and then work on the project through ToolCall::onProject, and the
// three guide tools over the embedded documents, which take no project.

#include "mcp/server.h"
#include "values/value.h"
#include "platform/result.h"
#include "service/mcp_project.h"

namespace pelg::service {

Result<Value> listRulesTool(const ToolCall& call);
Result<Value> evaluateRulesTool(const ToolCall& call);
Result<Value> explainRuleTool(const ToolCall& call);
/// The shared handler of check and test; the configured rulesets are looked up under the call's name.
Result<Value> checkTool(const ToolCall& call);
Result<Value> compileTool(const ToolCall& call);
Result<Value> manifestTool(const ToolCall& call);
Result<Value> deriveTool(const ToolCall& call);
Result<Value> analyzeTool(const ToolCall& call);
Result<Value> proposeRulesetTool(const ToolCall& call);
Result<Value> listProposalsTool(const ToolCall& call);
Result<Value> getProposalTool(const ToolCall& call);

/// get_spec_section: a section of the specification, or its headings.
Result<Value> specSectionTool(const ToolCall& call);
/// get_operator_reference: the operator reference, or the lines about one operator.
Result<Value> operatorReferenceTool(const ToolCall& call);
/// get_authoring_guide: a guide, or one section of it.
Result<Value> authoringGuideTool(const ToolCall& call);

}  // namespace pelg::service
