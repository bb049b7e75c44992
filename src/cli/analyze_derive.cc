// analyze --derive: one proposed ruleset per schema name found.

#include <ostream>

#include "cli/analyze_command.h"

namespace pelg::cli {

int deriveAll(const Cli& cli, const pelg::analyze::Report&) {
  *cli.err << cli.program << " analyze: --derive is not available yet\n";
  return 1;
}

}  // namespace pelg::cli
