#pragma once
// The handlers of the command table's rows. Each takes the invocation context
// and the words after the command name and returns the exit status.

#include <string>
#include <string_view>
#include <vector>

#include "cli/context.h"

namespace pelg::cli {

using Words = std::vector<std::string>;

/// The shared handler of the ruleset commands: version, check, test, compile,
/// manifest, evaluate and engine, told which one it runs.
int core(const Cli& cli, std::string_view command, const Words& words);
/// version [--json]: the program, language and bundle format versions.
int versionCommand(const Cli& cli, const Words& words);

int initCommand(const Cli& cli, const Words& words);
int deriveCommand(const Cli& cli, const Words& words);
int analyzeCommand(const Cli& cli, const Words& words);
int mcpCommand(const Cli& cli, const Words& words);
/// mcp install <client>...: registers the MCP server with AI coding tools.
int mcpInstall(const Cli& cli, const Words& words);
int agentCommand(const Cli& cli, const Words& words);
int proposalsCommand(const Cli& cli, const Words& words);
int doctorCommand(const Cli& cli, const Words& words);
int completionCommand(const Cli& cli, const Words& words);

}  // namespace pelg::cli
