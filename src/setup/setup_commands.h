#pragma once
// The handlers of the set-up commands: init, agent, mcp install and doctor.
// Each takes the invocation context and the words after the command name and
// returns the exit status.

#include "project/context.h"

namespace pelg::cli {

int initCommand(const Cli& cli, const Words& words);
/// mcp install <client>...: registers the MCP server with AI coding tools.
int mcpInstall(const Cli& cli, const Words& words);
int agentCommand(const Cli& cli, const Words& words);
int doctorCommand(const Cli& cli, const Words& words);

}  // namespace pelg::cli
