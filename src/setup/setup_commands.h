#pragma once
// The handlers of the set-up commands: init, agent, mcp install and doctor.
// Each takes the invocation context and the words after the command name and
// returns the exit status.

#include "project/context.h"

namespace pelg::setup {

int initCommand(const Invocation& cli, const Words& words);
/// mcp install <client>...: registers the MCP server with AI coding tools.
int mcpInstall(const Invocation& cli, const Words& words);
int agentCommand(const Invocation& cli, const Words& words);
int doctorCommand(const Invocation& cli, const Words& words);

}  // namespace pelg::setup
