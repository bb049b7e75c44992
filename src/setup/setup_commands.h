#pragma once
// The handlers of the set-up commands: init, agent, mcp install and doctor.
// Each takes the invocation context and the words after the command name and
// returns the exit status.

#include "project/context.h"

namespace pelg::setup {

int initCommand(const project::Invocation& invocation, const project::Words& words);
/// mcp install <client>...: registers the MCP server with AI coding tools.
int mcpInstall(const project::Invocation& invocation, const project::Words& words);
int agentCommand(const project::Invocation& invocation, const project::Words& words);
int doctorCommand(const project::Invocation& invocation, const project::Words& words);

}  // namespace pelg::setup
