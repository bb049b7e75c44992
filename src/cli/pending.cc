// The handlers of the commands whose subsystems are not built yet. Each one is
// replaced by the real command when it lands.

#include <ostream>
#include <string_view>

#include "cli/commands.h"

namespace pelg::cli {

namespace {

int notAvailable(const Cli& cli, std::string_view command) {
  *cli.err << cli.program << " " << command << ": not available yet\n";
  return 1;
}

}  // namespace

int doctorCommand(const Cli& cli, const Words&) { return notAvailable(cli, "doctor"); }

}  // namespace pelg::cli
