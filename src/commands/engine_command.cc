// engine: the JSON Lines engine protocol on standard input and output, until
// the input ends.

#include <utility>

#include "commands/ruleset_commands.h"
#include "engine/engine_protocol.h"
#include "project/output.h"
#include "project/program_version.h"

namespace pelg::commands {

int engine(const project::Invocation& invocation, const Operators* operators) {
  Engine protocol(project::engineVersion(), operators != nullptr ? *operators : Operators{});
  Status served = protocol.Serve(*invocation.In, *invocation.Out);
  if (!served) {
    return project::complain(invocation, "engine", served.error().message(), 1);
  }
  return 0;
}

}  // namespace pelg::commands
