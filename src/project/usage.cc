// The usage lines of the 16 commands and the usage text they make.

#include "project/usage.h"

#include <ostream>

#include "platform/text.h"
#include "project/global_options.h"
#include "project/output.h"

namespace pelg::project {

// The table is a function-local static built on first call, so its entries keep their addresses
// for the program's life; usageLine relies on this when it returns pointers into it.
const std::vector<UsageLine>& usageLines() {
  // A long synopsis continues on a new line indented by ten blanks. The summary stays on one line,
  // because the usage text prints it after the command's name.
  static const std::vector<UsageLine> lines = {
      {"version",
       "[--json]",
       "print the version"},
      {"init",
       "[dir] [--name <name>] [--id-prefix <prefix>] [--lang ts,python,java,go,other] [--from <path>]\n"
       "          [--agent claude,codex,cursor,copilot,gemini|all] [--mcp <client>|all] [--command npx|binary]\n"
       "          [--ci github|none] [--force] [--dry-run]",
       "create pelg.yaml, a first ruleset with golden tests, and optionally agent files and MCP config"},
      {"check",
       "[file|dir]... [--json]",
       "lint, load and run the golden tests of each ruleset (default: the rules of pelg.yaml)"},
      {"test",
       "[file|dir]... [--json]",
       "the same as check; named for CI scripts that run tests"},
      {"compile",
       "<file> [-o out.bundle.json] | --all [-o dir]",
       "compile a ruleset, or every ruleset of the project, into portable JSON bundles"},
      {"manifest",
       "<ruleset-or-bundle> | --bundle <bundle.json> | --manifest <manifest.json> [--channel client|server] [-o out.manifest.json]",
       "print or write a manifest (default: client, or the manifest's own)"},
      {"evaluate",
       "--bundle <bundle.json> | --manifest <manifest.json> [--channel server|client] [--conformance-operators] [request.json|-]",
       "evaluate one request, read from a file or standard input"},
      {"engine",
       "[--conformance-operators]",
       "serve the JSON Lines engine protocol on standard input and output"},
      {"derive",
       "<openapi.yaml|schema.json> --id <ruleset.id> [--schema <Name> | --pointer </$defs/X>] [--entity <Name>]\n"
       "          [--scope level:id]... [--version <v>] [--title <t>] [--tests <file>] [--codes-from <file>] [-o <file>] [--check] [--propose]",
       "derive a baseline validation ruleset from an OpenAPI component schema or a JSON Schema"},
      {"analyze",
       "[path ...] [--module <m>]... [--feature <f>]... [--include <glob>]... [--exclude <glob>]... [--changed <ref>]\n"
       "          [--baseline <file>] [--write-baseline <file>] [--min-confidence <0..1>] [--max-files <n>] [--max-hits <n>]\n"
       "          [--format md|json|sarif] [-o <file>] [--derive]",
       "inventory the API schemas and validation code of an existing project"},
      {"mcp",
       "[--root <dir>] [--read-only] [--hosted] [--list-tools] [--http <addr> [--allow-origin <origins>] [--no-sse]]\n"
       "          | install <client>... [--scope project|user] [--print] [--file] [--command npx|binary] [--name <name>] [--url <url> [--token-env <name>]] [--force]",
       "serve the Model Context Protocol (standard input and output, or HTTP), or register it with an AI coding tool"},
      {"agent",
       "install [--for claude,codex,cursor,copilot,gemini|all] [--stack ts,python,java,go,other|all] [--print] [--force] [--dry-run]",
       "write agent instructions, sub-agents and skills for AI coding tools"},
      {"proposals",
       "list [--status pending|invalid|accepted|rejected] [--json] | show <id> [--diff] | accept <id> [--force] | reject <id> [--reason <text>]",
       "review the rulesets an agent or `derive --propose` proposed; accepting is the only way they reach the rules"},
      {"doctor",
       "[--json]",
       "check the installation, the project and the AI tool configuration"},
      {"completion",
       "bash|zsh|fish|powershell",
       "print a shell completion script"},
      {"help",
       "[command]",
       "show help for a command"},
  };
  return lines;
}

// Searches the table in its order, and the first exact, case-sensitive match wins; an empty or
// unknown name gives nullptr.
const UsageLine* usageLine(std::string_view name) {
  for (const UsageLine& line : usageLines()) {
    if (line.Name == name) return &line;
  }
  return nullptr;
}

// Builds the text in three parts: a first line with the global options marked for usage, one line
// per command, and closing notes on help and ruleset files.
std::string usageText(std::string_view program) {
  std::string text = "usage: ";
  text += program;
  for (const GlobalOption& option : globalOptions()) {
    // An option with a value shows its placeholder after its name, so a valued option "--root"
    // with value "<dir>" gives " [--root <dir>]"; a flag shows only its name.
    if (option.InUsage) text += " [" + option.Name + (option.valued() ? " " + option.Value : "") + "]";
  }
  text += " <command> [arguments]\n\n";
  for (const UsageLine& line : usageLines()) {
    // Each command gets one line: two blanks, the name passed through padded with width 11, a
    // blank, then the summary.
    text += "  " + padded(line.Name, 11) + " " + line.Summary + "\n";
  }
  // The help hint repeats the same program name as the first line.
  text += "\nRun '";
  text += program;
  text += " help <command>' for its options. Documentation: see README.md\n";
  text +=
      "\nRulesets are YAML or JSON. Parents are looked up among the *.ruleset.* files next to the ruleset, and\n"
      "entity schemas are resolved relative to it.\n";
  return text;
}

// Falls back to the whole usage text when the name is unknown, so a mistyped command still lists
// every command; otherwise showUsage prints only that command's line.
void usage(const Invocation& invocation, std::string_view name) {
  const UsageLine* line = usageLine(name);
  if (line == nullptr) {
    *invocation.Err << usageText(invocation.Program);
    return;
  }
  showUsage(invocation, line->Name, line->Synopsis);
}

}  // namespace pelg::project
