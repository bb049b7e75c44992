// version [--json]: the program version, the language version it implements and
// the bundle format it writes.

#include <string>

#include "commands/commands.h"
#include "model/language_version.h"
#include "project/args.h"
#include "project/command_options.h"
#include "project/output.h"
#include "project/program_version.h"
#include "project/usage.h"

namespace pelg::commands {

// Parses with the version option table; a parse error or any positional gives status 2. With
// --json the four members are printed as one object through project::print, whose status is
// returned. Otherwise a single line holds the program name, the version, and the specification and
// bundle format in parentheses, and the status is 0.
int versionCommand(const project::Invocation& invocation, const project::Words& words) {
  Result<project::ParsedArgs> parsed = project::optionsOf("version").parse(words);
  if (!parsed) {
    return project::complain(invocation, "version", parsed.error().message(), 2);
  }
  if (!parsed->Positionals.empty()) {
    project::usage(invocation, "version");
    return 2;
  }
  std::string version = project::engineVersion();
  if (parsed->has("--json")) {
    ObjectPtr members = Object::make();
    members->Set("bundleFormat", Value::string(std::string(kBundleFormatVersion)));
    members->Set("program", Value::string(invocation.Program));
    members->Set("specification", Value::string(std::string(kLanguageVersion)));
    members->Set("version", Value::string(version));
    return project::print(invocation, Value(members));
  }
  *invocation.Out << invocation.Program << " " << version << " (specification " << kLanguageVersion
                  << ", bundle format " << kBundleFormatVersion << ")\n";
  return 0;
}

}  // namespace pelg::commands
