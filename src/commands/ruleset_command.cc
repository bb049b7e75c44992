// The one handler of version, check, test, compile, manifest, evaluate
// and engine. It parses each command's options, checks the number and
// combination of its arguments, and runs it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/check.h"
#include "commands/commands.h"
#include "commands/ruleset_commands.h"
#include "engine/conformance_operators.h"
#include "platform/files.h"
#include "project/args.h"
#include "project/command_options.h"
#include "project/config_rulesets.h"
#include "project/output.h"
#include "project/paths.h"
#include "project/usage.h"

namespace pelg::commands {

namespace {

// Prints the command's usage and returns exit status 2, the same status rulesetCommand gives when
// option parsing fails; every wrong count or combination of arguments ends here.
int wrongUse(const project::Invocation& invocation, std::string_view command) {
  project::usage(invocation, command);
  return 2;
}

int checkOrTest(const project::Invocation& invocation, const std::string& command, const project::ParsedArgs& args) {
  std::vector<project::FoundRuleset> files;
  // A folder named is what the user asks to check: without a pelg.yaml it may
  // stand for the project of the rulesets it holds.
  project::Invocation named = invocation;
  for (const std::string& word : args.Positionals) {
    // Each positional that is a directory is recorded in the copied invocation, and that copy goes
    // both to expand and to check, so both see which folders were named.
    std::string folder = project::path(invocation, word);
    if (files::isDir(folder)) named.NamedFolders.push_back(std::move(folder));
  }
  if (!args.Positionals.empty()) {
    Result<std::vector<project::FoundRuleset>> expanded = project::expand(named, args.Positionals);
    // A positional that cannot be expanded gives exit status 1, while configuredRulesets reports
    // its own status, which is returned unchanged.
    if (!expanded) return project::complain(invocation, command, expanded.error().message(), 1);
    files = std::move(expanded).value();
  } else {
    Result<std::vector<project::FoundRuleset>, int> configured = project::configuredRulesets(invocation, command);
    if (!configured) return configured.error();
    files = std::move(configured).value();
  }
  // check and test share this path; --json only selects the output form.
  return check(named, files, args.has("--json"));
}

}  // namespace

int rulesetCommand(const project::Invocation& invocation, std::string_view command, const project::Words& words) {
  // version is handed off before the option table is looked up, because versionCommand parses its
  // words itself.
  if (command == "version") return versionCommand(invocation, words);
  const project::CommandOptions& options = project::optionsOf(command);
  // optionsOf yields a table whose Command differs from the name asked for when that name has no
  // table of its own; such a command only gets its usage.
  if (options.Command != command) return wrongUse(invocation, command);
  Result<project::ParsedArgs> parsed = options.parse(words);
  if (!parsed) {
    return project::complain(invocation, command, parsed.error().message(), 2);
  }
  const project::ParsedArgs& args = *parsed;
  std::optional<Operators> conformance;
  // The conformance operators are built only for --conformance-operators; the optional keeps them
  // alive for the call that receives the pointer, and without the flag the pointer is null.
  if (args.has("--conformance-operators")) conformance = conformanceOperators();
  const Operators* operators = conformance ? &*conformance : nullptr;
  const std::vector<std::string>& positionals = args.Positionals;

  if (command == "check" || command == "test") return checkOrTest(invocation, std::string(command), args);

  if (command == "compile") {
    bool all = args.has("--all");
    // compile accepts either --all with no positionals or one file without --all; --all together
    // with a file, or two files, gives usage. compileAll takes the output option unresolved, while
    // a single compile resolves it with outPath.
    if (all && positionals.empty()) return compileAll(invocation, args.get("output"));
    if (!all && positionals.size() == 1) {
      return compile(invocation, project::path(invocation, positionals[0]),
                     project::outPath(invocation, args.get("output")));
    }
    return wrongUse(invocation, command);
  }

  if (command == "manifest") {
    // Exactly one source is allowed. For example, a positional plus --bundle counts 2 and a bare
    // manifest counts 0, and both give usage. When the source is an option, the positional passed
    // on is the empty string.
    size_t sources = positionals.size() + (args.has("bundle") ? 1 : 0) + (args.has("manifest") ? 1 : 0);
    if (positionals.size() > 1 || sources != 1) return wrongUse(invocation, command);
    std::string positional = positionals.empty() ? std::string() : project::path(invocation, positionals[0]);
    return manifest(invocation, positional, project::path(invocation, args.get("bundle")),
                    project::path(invocation, args.get("manifest")), args.get("channel"),
                    project::outPath(invocation, args.get("output")));
  }

  if (command == "evaluate") {
    // has("bundle") == has("manifest") holds when both are given or neither is, so exactly one of
    // them must be present.
    if (positionals.size() > 1 || args.has("bundle") == args.has("manifest")) return wrongUse(invocation, command);
    std::string request = positionals.empty() ? std::string("-") : positionals[0];
    // "-" stays as it is, meaning standard input; any other request is resolved as a path.
    if (request != "-") request = project::path(invocation, request);
    return evaluate(invocation, project::path(invocation, args.get("bundle")),
                    project::path(invocation, args.get("manifest")), args.get("channel"), request, operators);
  }

  // engine
  if (!positionals.empty()) return wrongUse(invocation, command);
  // Every command not returned from above arrives here and runs as engine, which takes no
  // positionals.
  return engine(invocation, operators);
}

}  // namespace pelg::commands
