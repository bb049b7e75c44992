// The table of the 16 commands: their usage lines with help texts and handlers.

#include <string>
#include <string_view>
#include <vector>

#include "cli/app.h"
#include "clients/client_table.h"
#include "commands/commands.h"
#include "service/mcp_command.h"
#include "setup/setup_commands.h"

namespace pelg::cli {

namespace {

// The items joined by ", " in lines of at most width characters, each line indented.
std::string wrapped(const std::vector<std::string>& items, std::string_view indent, size_t width) {
  // Builds finished lines in text while line holds the one being filled; line starts as the
  // indent, so "line.size() > indent.size()" means it already holds an item. Worked example: items
  // {"a","bb","ccc"}, indent "  ", width 8 give "  a, bb,\n  ccc\n", because "  a, bb," is exactly
  // 8 characters and adding " ccc" would make 12.
  std::string text;
  std::string line(indent);
  for (size_t i = 0; i < items.size(); ++i) {
    // Every item but the last carries its comma, so the comma counts toward the width and a line
    // may end in one.
    std::string item = items[i] + (i + 1 < items.size() ? "," : "");
    // A new line starts only when the current one already holds an item. An item wider than the
    // width therefore stands alone on an overlong line rather than leaving an empty indented line
    // behind.
    if (line.size() > indent.size() && line.size() + 1 + item.size() > width) {
      text += line + "\n";
      line = std::string(indent);
    }
    // The blank goes between items only, never right after the indent.
    if (line.size() > indent.size()) line += ' ';
    line += item;
  }
  // The last line is always appended, so an empty item list still gives the indent and a newline.
  return text + line + "\n";
}

// The help of derive, returned as a new string on each call. buildTable calls it once, and
// commandTable keeps the result for the program's lifetime.
std::string deriveHelp() {
  return "Derives a baseline validation ruleset from one entity schema: one rule per supported schema\n"
         "constraint (required, type, enum, pattern, format, lengths, numbers of entries, numeric bounds).\n"
         "What cannot be expressed as a rule is listed on standard error as \"not derived\", never guessed.\n"
         "The output is deterministic: the same schema and options give the same file.\n"
         "\n"
         "  {program} derive api/openapi.yaml --schema Order --id acme.generated.order -o rules/order.ruleset.yaml\n"
         "  {program} derive order.schema.json --pointer /$defs/Order --id acme.generated.order -o rules/order.ruleset.yaml\n"
         "\n"
         "  -o <file>     write the ruleset to this file (default: standard output)\n"
         "  --check       compare the -o file with a fresh derivation, write nothing; exit status 1 when it is stale\n"
         "  --propose     file the ruleset as a proposal for review ('{program} proposals') instead of writing it\n"
         "\n"
         "--entity, --scope, --version, --title, --tests and --codes-from set the entity name, the scope steps,\n"
         "the version and the title of the ruleset, attach golden tests from a file and keep the finding codes\n"
         "of an earlier derived file; see \"Deriving rulesets\" in README.md.\n"
         "\n"
         "Put hand-written rules in a ruleset that extends the derived one, so that deriving again never\n"
         "touches them.\n";
}

// The request and its answer are the engine's own: a test runs the one and compares the other.
constexpr const char* kEngineHelp =
    "Serves the engine protocol, so that a program in any language evaluates the rules through a pipe:\n"
    "it starts '{program} engine' once, writes one JSON request per line to its standard input and reads\n"
    "one JSON answer per line from its standard output, in the same order. A request names its command\n"
    "(version, load, compile, manifest, evaluate or expression) and may carry an id, which the answer\n"
    "copies; the answer holds ok and then result, or error with code, message and, for a ruleset that\n"
    "does not load, problems. A failed request never ends the conversation.\n"
    "\n"
    "  > {\"id\":1,\"command\":\"expression\",\"expr\":{\"op\":\"lte\",\"args\":[{\"var\":\"data.quantity\"},50]},\"env\":{\"data\":{\"quantity\":60}}}\n"
    "  < {\"id\":1,\"ok\":true,\"result\":false}\n"
    "\n"
    "  --conformance-operators   also offer x-luhn, x-test-reverse and x-test-sum, the custom operators\n"
    "                            that golden tests use everywhere (section 11 of the specification)\n"
    "\n"
    "Loading a bundle and evaluating a request by the ruleset's id: \"Host programs\" in README.md. Every\n"
    "command, member and error code: section 13 of the specification ('{program} mcp' serves it as\n"
    "get_spec_section 13).\n";

// The help of analyze. Its option list states the order of precedence: an option, then its
// environment variable, then the analyze section of pelg.yaml.
std::string analyzeHelp() {
  return "Inventories an existing code base. It finds API schemas (OpenAPI 3, Swagger 2 and JSON Schema\n"
         "documents) and the places where code makes decisions, in many languages: validation libraries,\n"
         "authorization checks, user-interface conditions, rule engines, named limits, comparisons with\n"
         "numbers and status branches. The code is read, never run.\n"
         "\n"
         "Paths are taken relative to -C; without any the whole project is scanned. The report names each\n"
         "hit by file:line relative to the scan root, with its module (a directory with pom.xml, build.gradle,\n"
         "package.json, go.mod ...), its confidence and what the line compares. A name compared with a\n"
         "number in more than one language family is a candidate: one rule written twice. It drifts when\n"
         "the languages share no value. coveredBy names a project ruleset that already uses the name.\n"
         "\n"
         "  --module <m>              only this module, by path or by name (repeatable)\n"
         "  --feature <f>             only the globs of analyze.features.<f> in pelg.yaml (repeatable)\n"
         "  --include <glob>          only these paths; ** matches directories (repeatable)\n"
         "  --exclude <glob>          not these paths (repeatable)\n"
         "  --changed <ref>           only the files changed since the merge base with this git ref\n"
         "  --baseline <file>         leave out the hits recorded in this file\n"
         "  --write-baseline <file>   record every hit found, so that the next run shows only new ones\n"
         "  --min-confidence <0..1>   leave out weaker hits (default 0, or PELG_ANALYZE_MIN_CONFIDENCE)\n"
         "  --max-files <n>           stop after n files (default 20000, or PELG_ANALYZE_MAX_FILES)\n"
         "  --max-hits <n>            stop after n hits (default 5000, or PELG_ANALYZE_MAX_HITS)\n"
         "  --format md|json|sarif    the report format (default: md)\n"
         "  -o <file>                 write the report to this file (default: standard output)\n"
         "  --derive                  propose a baseline ruleset for every schema found ('{program} proposals')\n"
         "\n"
         "An option wins over its environment variable, and the variable over analyze in pelg.yaml.\n";
}

// Unlike the other help texts, this one is partly computed. The list of clients comes from
// clients::clientNames(), wrapped at 98 columns with a two-space indent, and is spliced into the
// middle of the text. It is computed once, when the command table is first built.
std::string mcpHelp() {
  return "Serves the Model Context Protocol on standard input and output for the project of the nearest\n"
         "pelg.yaml: an AI coding tool starts '{program} mcp' and talks to it through its standard streams.\n"
         "The tools list, evaluate and explain rules, check, test and compile rulesets, derive rules from\n"
         "schemas, analyze code and read the guides. propose_ruleset is the only tool that writes, and only\n"
         "under .pelg/proposals/: a person accepts a proposal with '{program} proposals accept <id>'.\n"
         "\n"
         "  --root <dir>               the project directory to serve (default: -C or the working directory)\n"
         "  --read-only                leave out propose_ruleset\n"
         "  --hosted                   serve no project: each tool takes the ruleset files in its files\n"
         "                             argument and works on them in a temporary workspace; nothing is kept\n"
         "  --list-tools               print the tools and stop\n"
         "  --http <addr>              serve over HTTP on host:port instead (the port defaults to $PORT, else 8765)\n"
         "  --allow-origin <origins>   the browser origins allowed to call the HTTP server, comma-separated\n"
         "  --no-sse                   leave out the older HTTP+SSE transport\n"
         "\n"
         "Over HTTP the server answers Streamable HTTP at /mcp and, unless --no-sse, the older HTTP+SSE\n"
         "transport at /sse. PELG_MCP_TOKEN sets the bearer token that HTTP clients must send;\n"
         "PELG_MCP_MAX_BODY_BYTES (default 4194304) and PELG_MCP_MAX_SSE_SESSIONS (default 256) limit\n"
         "requests and event streams; PELG_MCP_MAX_FILES (default 256) limits the files of one hosted call.\n"
         "PELG_MCP_MAX_ANSWER_BYTES (default 67108864) limits the answer to one message: the requests of a\n"
         "batch that come after it is reached are not carried out, and each is answered with an error.\n"
         "PELG_MCP_MAX_CALL_STEPS (default 250000000) bounds the evaluation steps that all the evaluations\n"
         "of one tool call share, golden tests included, and PELG_MCP_CALL_TIMEOUT_SECONDS (default 300)\n"
         "the time it takes; a call past either, or whose client has gone, ends with an error.\n"
         "PELG_MCP_MAX_BYTES_IN_FLIGHT (default 268435456) limits the bytes of requests and answers that\n"
         "all HTTP clients hold at once: a request beyond it is answered 503. The work of the requests\n"
         "being carried out may hold as much again, by an estimate from each request's size: a request\n"
         "beyond it waits for room (16 of one client address, 64 in all), or is answered 503 with a\n"
         "Retry-After.\n"
         "Hosted mode is what a hosted MCP service runs.\n"
         "\n"
         "  {program} mcp install <client>... [--scope project|user] [--print] [--file] [--command npx|binary]\n"
         "                     [--url <url> [--token-env <name>]] [--force]\n"
         "\n"
         "registers the server with AI coding tools; <client> is one of these, or all:\n" +
         wrapped(clients::clientNames(), "  ", 98) +
         "\n"
         "  --scope project|user       the project's or the user's configuration (default: the project's,\n"
         "                             when the tool has one; for codex, which reads a project's only in a\n"
         "                             project the user trusts, the user's)\n"
         "  --print                    show what to add, write nothing\n"
         "  --file                     write the configuration file even where the tool has a command of its own\n"
         "  --command npx|binary       start the server through npx (the default: the published package of\n"
         "                             this version) or by this program's path; a build from source\n"
         "                             registers itself with binary\n"
         "  --url <url>                register a server that runs elsewhere, by its http or https URL\n"
         "  --token-env <name>         with --url, for a server that PELG_MCP_TOKEN protects: the entry sends\n"
         "                             \"Authorization: Bearer\" with the token that the environment variable\n"
         "                             holds where the tool runs; the token itself is written nowhere\n"
         "  --name <name>              the server's name (default: pellagon)\n"
         "  --force                    replace an entry of the same name that differs\n"
         "\n"
         "How each tool's entry carries the token (--token-env writes these forms; NAME is the variable):\n"
         "  claude, gemini             \"headers\": {\"Authorization\": \"Bearer ${NAME}\"}\n"
         "  cursor, vscode             \"headers\": {\"Authorization\": \"Bearer ${env:NAME}\"}\n"
         "  opencode                   \"headers\": {\"Authorization\": \"Bearer {env:NAME}\"}\n"
         "  codex                      bearer_token_env_var = \"NAME\" in the server's table\n"
         "The other tools are skipped with --token-env: add the header \"Authorization: Bearer <token>\"\n"
         "in their own settings, as each one's documentation shows.\n"
         "\n"
         "Run '{program} mcp --list-tools' to see the tools.\n";
}

// The help of agent. It begins with its two sub-command forms rather than a sentence, so its usage
// line is followed directly by them.
std::string agentHelp() {
  return "  install [--for <tools>] [--stack <languages>] [--print] [--force] [--dry-run]\n"
         "  list\n"
         "\n"
         "Writes the instructions that make AI coding agents find the business rules in the code, write\n"
         "them as rulesets with golden tests, check them, and submit proposals instead of editing the\n"
         "rules, then enforce the rules in the project's languages. list shows, for every tool, whether\n"
         "the project uses it and what it would get.\n"
         "\n"
         "Every install writes the portable part:\n"
         "  AGENTS.md                          a managed block\n"
         "  .agents/skills/<skill>/SKILL.md    skills in the Agent Skills format\n"
         "\n"
         "Each tool gets on top:\n"
         "  claude     CLAUDE.md (a managed block), .claude/skills/, .claude/agents/, .claude/commands/,\n"
         "             .claude/rules/\n"
         "  codex      .codex/agents/\n"
         "  copilot    .github/instructions/, .github/prompts/, .github/agents/, and the block in\n"
         "             .github/copilot-instructions.md when that file holds the markers\n"
         "  cursor     .cursor/rules/, .cursor/agents/\n"
         "  gemini     GEMINI.md (a managed block), .gemini/commands/, .gemini/agents/\n"
         "  kiro       .kiro/steering/, .kiro/skills/, .kiro/agents/\n"
         "  devin      .devin/rules/, .devin/workflows/\n"
         "  junie      .junie/agents/, .junie/commands/\n"
         "  cline      .clinerules/, .cline/skills/\n"
         "  opencode   .opencode/agents/, .opencode/commands/\n"
         "  factory    .factory/droids/, .factory/commands/\n"
         "  amazonq    .amazonq/rules/\n"
         "  tabnine    .tabnine/guidelines/, .tabnine/agent/commands/\n"
         "  kilo       .kilo/commands/\n"
         "  augment    .augment/commands/, .augment/agents/\n"
         "  muse, amp, goose, warp and zed read the portable part only.\n"
         "With claude among the tools, copilot and cursor leave out their agents, cline its skills and\n"
         "augment its commands: they read Claude Code's copies.\n"
         "\n"
         "--for takes tool names separated by commas, or all (also windsurf, vscode, q, droid, auggie);\n"
         "without it, the tools of agents.tools in pelg.yaml, else the tools the project shows signs of,\n"
         "else the portable part only. --stack takes ts, python, java, go, other, or all; without it, the\n"
         "languages of pelg.yaml, else the languages found in the project, else every language skill.\n"
         "\n"
         "Managed blocks are replaced on every run. Other files are refreshed while they carry the line\n"
         "'pelg-managed'; otherwise they are written only when missing, or with --force. --print shows every\n"
         "planned file instead of writing; --dry-run reports what would be written.\n"
         "\n"
         "Pair it with '{program} mcp install <tool>', so that the agents can call the tools.\n";
}

// The shell syntax in it, such as ${fpath[1]} and $PROFILE, is literal text that the user pastes
// into a shell. Only {program} is a placeholder here.
constexpr const char* kCompletionHelp =
    "Prints a completion script. Install it:\n"
    "\n"
    "  bash        {program} completion bash > ~/.local/share/bash-completion/completions/{program}\n"
    "  zsh         {program} completion zsh > \"${fpath[1]}/_{program}\"\n"
    "  fish        {program} completion fish > ~/.config/fish/completions/{program}.fish\n"
    "  powershell  {program} completion powershell | Out-String | Invoke-Expression   (add it to $PROFILE)\n";

// Pairs each usage line with the entry of the same name. The table's order is that of
// project::usageLines(), whatever the order of entries below. A usage line without an entry, or an
// entry without a usage line, yields no row. Two entries of one name would yield two rows.
std::vector<Command> buildTable() {
  // Each command's help text and handler; its synopsis and summary are its usage line.
  struct Entry {
    // Compared with the name of each usage line; only the usage line's own name is stored in the
    // row.
    std::string_view Name;
    // An empty string means the command has no longer help; only its usage line and summary are
    // shown then.
    std::string Help;
    // Handler is a plain function pointer, so only lambdas without captures convert to it. That is
    // why the ruleset commands are wrapped in such lambdas, each passing its fixed command name.
    Handler Run;
  };
  // version, check, test, compile, manifest, evaluate and engine all run commands::rulesetCommand
  // and differ only by the name string passed to it. The other commands have handlers of their
  // own.
  const std::vector<Entry> entries = {
      {"version",
       "",
       [](const project::Invocation& c, const project::Words& w) { return commands::rulesetCommand(c, "version", w); }},
      {"init",
       "Creates, in dir (default: the current directory):\n"
       "\n"
       "  pelg.yaml                       the project: rules directory, output directory, languages, sources\n"
       "  rules/example.ruleset.yaml      a first ruleset with two rules and golden tests; '{program} check' passes\n"
       "  rules/LOADING.md                how each chosen language loads the compiled bundle\n"
       "  .pelg/                          proposals waiting for review (ignored by git)\n"
       "  .github/workflows/rules.yml     CI: check and compile on every pull request (--ci github, the default\n"
       "                                  when dir is inside a git repository)\n"
       "\n"
       "  --name          the project name (default: the directory name)\n"
       "  --id-prefix     the prefix of ruleset ids, for example acme.payments (default: from the name)\n"
       "  --lang          languages that load the rules: ts, python, java, go, other (comma-separated)\n"
       "  --from          an existing code base to analyze; schemas found there become proposals\n"
       "  --agent         also write agent instructions for these AI tools ('{program} agent install')\n"
       "  --mcp           also register the MCP server with these AI tools ('{program} mcp install')\n"
       "  --command       npx or binary: how those tools start the server (default npx, the published\n"
       "                  package; a build from source registers itself with binary)\n"
       "  --ci            github or none\n"
       "  --force         replace files that exist and differ\n"
       "  --dry-run       print what would be written, write nothing\n"
       "\n"
       "Existing files are never replaced without --force. Next: '{program} check', then '{program} compile --all'.\n",
       setup::initCommand},
      {"check",
       "For each ruleset: validates it against the schema, loads it (inheritance, override policies,\n"
       "the static checks of the specification), reports YAML and numbers that are not portable, checks\n"
       "OpenAPI bindings, and runs its golden tests. Without arguments it checks every ruleset of the\n"
       "project (rules.dir of pelg.yaml); a directory argument means every *.ruleset.* file under it.\n"
       "\n"
       "Exit status 1 when any file has a problem or a failing test. --json prints one report per file.\n",
       [](const project::Invocation& c, const project::Words& w) { return commands::rulesetCommand(c, "check", w); }},
      {"test",
       "",
       [](const project::Invocation& c, const project::Words& w) { return commands::rulesetCommand(c, "test", w); }},
      {"compile",
       "Compiles a ruleset into a bundle: plain JSON, checksummed, that every runtime loads without\n"
       "YAML or schema validation. With --all, compiles every ruleset of the project into output.dir of\n"
       "pelg.yaml (or -o), as <id>.bundle.json, plus <id>.<channel>.manifest.json for each channel in\n"
       "output.manifests. Bundles hold server-only rules: deploy them to backends, never to browsers.\n",
       [](const project::Invocation& c, const project::Words& w) { return commands::rulesetCommand(c, "compile", w); }},
      {"manifest",
       "",
       [](const project::Invocation& c, const project::Words& w) {
         // Forwards with "manifest", so rulesetCommand can tell this command from the others it
         // serves.
         return commands::rulesetCommand(c, "manifest", w);
       }},
      {"evaluate",
       "",
       [](const project::Invocation& c, const project::Words& w) {
         // Forwards with "evaluate"; the words after the command name pass through unchanged.
         return commands::rulesetCommand(c, "evaluate", w);
       }},
      {"engine",
       kEngineHelp,
       [](const project::Invocation& c, const project::Words& w) { return commands::rulesetCommand(c, "engine", w); }},
      {"derive",
       deriveHelp(),
       commands::deriveCommand},
      {"analyze",
       analyzeHelp(),
       commands::analyzeCommand},
      {"mcp",
       mcpHelp(),
       service::mcpCommand},
      {"agent",
       agentHelp(),
       setup::agentCommand},
      {"proposals",
       "A proposal is one or more ruleset files that an AI agent (through '{program} mcp') or\n"
       "'{program} derive --propose' suggested. It waits in .pelg/proposals/ until a person decides:\n"
       "\n"
       "  list [--status pending|invalid|accepted|rejected] [--json]\n"
       "  show <id> [--diff]       the files, the problems check found, and with --diff the change to each file\n"
       "  accept <id> [--force]    write the files into the project; refused when a target file changed since\n"
       "                           the proposal was made, or when the proposal does not pass check (--force\n"
       "                           overrides both); a file that already holds its proposed content, as an\n"
       "                           accept cut short leaves it, is no change, so accepting again finishes it\n"
       "  reject <id> [--reason <text>]\n"
       "\n"
       "After accepting, run '{program} check' and commit the files like any other change.\n"
       "PELG_PROPOSALS_MAX_PENDING (default 1000) bounds the pending (and invalid) proposals of the store,\n"
       "and PELG_PROPOSALS_MAX_BYTES (default 268435456) the bytes of their records and files: past either,\n"
       "a new proposal is refused and nothing of it is stored.\n",
       commands::proposalsCommand},
      {"doctor",
       "",
       setup::doctorCommand},
      {"completion",
       kCompletionHelp,
       completionCommand},
      {"help",
       "",
       helpCommand},
  };
  // A nested search over both lists; with 16 commands the quadratic cost does not matter.
  std::vector<Command> table;
  for (const project::UsageLine& line : project::usageLines()) {
    for (const Entry& entry : entries) {
      // Synopsis and Summary come from the usage line, so the help and the usage text cannot
      // disagree about them. Help and Run come from the entry.
      if (entry.Name == line.Name) table.push_back({line.Name, line.Synopsis, line.Summary, entry.Help, entry.Run});
    }
  }
  return table;
}

}  // namespace

// The function-local static is built on the first call only. C++ initializes it once even under
// concurrent first calls. Every later call returns the same vector, so the pointers that lookup
// returns stay valid until the program ends.
const std::vector<Command>& commandTable() {
  static const std::vector<Command> table = buildTable();
  return table;
}

// A linear, exact and case-sensitive match: no prefixes, aliases or case folding. The caller must
// handle nullptr for an unknown name.
const Command* lookup(std::string_view name) {
  for (const Command& command : commandTable()) {
    if (command.Name == name) return &command;
  }
  return nullptr;
}

}  // namespace pelg::cli
