// The HTTP side of the mcp command, until its transports land.

#include <ostream>

#include "cli/mcp_command.h"

namespace pelg::cli {

int mcpHTTP(const Cli& cli, mcp::Server&, const ParsedArgs&) {
  *cli.err << cli.program << " mcp --http: not available yet\n";
  return 1;
}

}  // namespace pelg::cli
