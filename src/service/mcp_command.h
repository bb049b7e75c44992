#pragma once
// The two ways the mcp command serves its server besides the tool list: the
// standard streams (in mcp_command.cc) and HTTP (mcpHTTP, in its own files).

#include "mcp/server.h"
#include "project/args.h"
#include "project/context.h"
#include "service/mcp_signals.h"

namespace pelg::service {

/// mcp [options] | mcp install ...: serves the MCP server on the standard streams or over
/// HTTP, lists its tools, or hands the install form on to mcpInstall.
int mcpCommand(const project::Invocation& invocation, const project::Words& words);

/// Serves the server over HTTP on the address of the --http option until an
/// interrupt or terminate signal handed on by signals; options are the mcp
/// command's parsed words (keys "http", "origins", flags "--no-sse",
/// "--hosted"). Gives the exit status: 0 after a signal, 1 for a bad setting or
/// address, a failure to listen or of the serving loop. When a tool call still
/// runs once the shutdown's deadline has passed, the process ends here with
/// that status, its open workspaces removed: the call cannot be stopped, and
/// what it uses would be destroyed under it.
int mcpHTTP(const project::Invocation& invocation, mcp::Server& server, const project::ParsedArgs& options,
            ExitSignals& signals);

}  // namespace pelg::service
