// The option tables of the commands, and the parse that reads them.

#include "project/command_options.h"

#include <algorithm>

#include "clients/agent_tools.h"
#include "clients/client_table.h"
#include "project/usage.h"

namespace pelg::project {

// Key is copied from name before name is moved into Name, so a flag is stored under its own
// spelling; swapping the two lines would leave Key empty.
Option flag(std::string name) {
  Option option;
  option.Key = name;
  option.Name = std::move(name);
  return option;
}

// The braces fill Option's fields in declaration order (Name, Kind, Key, Aliases, Completes), so
// reordering that struct's members changes what these builders produce.
Option valued(std::string name, std::string key, std::vector<std::string> aliases, std::vector<std::string> completes) {
  return {std::move(name), Takes::Value, std::move(key), std::move(aliases), std::move(completes)};
}

// A repeatable option gets no further spellings and offers no values after it.
Option repeatable(std::string name, std::string key) {
  return {std::move(name), Takes::Repeatable, std::move(key), {}, {}};
}

namespace {

// "all" goes after the given names, so it is the last of the offered words.
std::vector<std::string> withAll(std::vector<std::string> names) {
  names.emplace_back("all");
  return names;
}

// The help command's words: one name per usage line, in that order.
std::vector<std::string> commandNames() {
  std::vector<std::string> names;
  for (const UsageLine& line : usageLines()) names.push_back(line.Name);
  return names;
}

}  // namespace

// The tables are built on the first call, as a function-local static, and the client and
// agent-tool names they offer are read at that moment; later calls return the same vector.
const std::vector<CommandOptions>& commandOptions() {
  // One option a line, in the order in which completion offers them: a table's words first,
  // then each option's name and the words offered after it. A table's keys are what its
  // handler reads: a value under its key, a word without the hyphens ("name" for
  // --name), a flag under its name.
  // clang-format off
  static const std::vector<CommandOptions> tables = {
      {"version", {}, {
          flag("--json"),
      }},
      {"init", {}, {
          valued("--name", "name"),
          valued("--id-prefix", "id-prefix"),
          valued("--lang", "lang"),
          valued("--from", "from"),
          valued("--agent", "agent"),
          valued("--mcp", "mcp"),
          valued("--command", "command"),
          valued("--ci", "ci"),
          flag("--force"),
          flag("--dry-run"),
      }},
      {"check", {}, {
          flag("--json"),
      }},
      {"test", {}, {
          flag("--json"),
      }},
      {"compile", {}, {
          flag("--all"),
          valued("-o", "output", {"--output"}),
      }},
      {"manifest", {}, {
          valued("--bundle", "bundle"),
          valued("--manifest", "manifest"),
          valued("--channel", "channel"),
          valued("-o", "output", {"--output"}),
      }},
      {"evaluate", {}, {
          valued("--bundle", "bundle"),
          valued("--manifest", "manifest"),
          valued("--channel", "channel"),
          flag("--conformance-operators"),
      }},
      {"engine", {}, {
          flag("--conformance-operators"),
      }},
      {"derive", {}, {
          valued("--schema", "schema"),
          valued("--pointer", "pointer"),
          valued("--id", "id"),
          valued("--entity", "entity"),
          repeatable("--scope", "scope"),
          valued("--version", "version"),
          valued("--title", "title"),
          valued("--tests", "tests"),
          valued("--codes-from", "codes"),
          valued("-o", "output", {"--output"}),
          flag("--check"),
          flag("--propose"),
      }},
      {"analyze", {}, {
          valued("--format", "format"),
          repeatable("--module", "module"),
          repeatable("--feature", "feature"),
          repeatable("--include", "include"),
          repeatable("--exclude", "exclude"),
          valued("--changed", "changed"),
          valued("--baseline", "baseline"),
          valued("--write-baseline", "write-baseline"),
          valued("--min-confidence", "min-confidence"),
          valued("--max-files", "max-files"),
          valued("--max-hits", "max-hits"),
          flag("--derive"),
          valued("-o", "output", {"--output"}),
      }},
      {"mcp", {"install"}, {
          valued("--root", "root"),
          flag("--read-only"),
          flag("--hosted"),
          flag("--list-tools"),
          valued("--http", "http"),
          valued("--allow-origin", "origins"),
          flag("--no-sse"),
      }},
      {"mcp install", withAll(clients::clientNames()), {
          valued("--scope", "scope"),
          flag("--print"),
          flag("--file"),
          valued("--command", "command"),
          valued("--name", "name"),
          valued("--url", "url"),
          valued("--token-env", "token-env"),
          flag("--force"),
      }},
      {"agent", {"install", "list"}, {}},
      {"agent install", {}, {
          valued("--for", "for", {}, withAll(clients::agentToolNames())),
          valued("--stack", "stack", {}, {"ts", "python", "java", "go", "other"}),
          flag("--print"),
          flag("--force"),
          flag("--dry-run"),
      }},
      {"proposals", {"list", "show", "accept", "reject"}, {
          valued("--status", "status"),
          flag("--json"),
          flag("--diff"),
          flag("--force"),
          valued("--reason", "reason"),
      }},
      {"doctor", {}, {
          flag("--json"),
      }},
      {"completion", {"bash", "zsh", "fish", "powershell"}, {}},
      {"help", commandNames(), {}},
  };
  // clang-format on
  return tables;
}

// A linear search for an exact match, so "mcp install" must be written with its single blank. An
// unknown name gets one shared empty table. That table's parse turns any word beginning with "-"
// into "unknown option", except "-" and "--" themselves, and keeps the other words as positionals.
const CommandOptions& optionsOf(std::string_view command) {
  static const CommandOptions none;
  for (const CommandOptions& table : commandOptions()) {
    if (table.Command == command) return table;
  }
  return none;
}

// Options are tried in table order, and within one option its Name comes before its aliases; the
// first match wins, so "--output" in the compile table finds the "-o" option.
const Option* CommandOptions::find(std::string_view spelling) const {
  for (const Option& option : Options) {
    if (option.Name == spelling) return &option;
    if (std::find(option.Aliases.begin(), option.Aliases.end(), spelling) != option.Aliases.end()) return &option;
  }
  return nullptr;
}

// The spelling tables are rebuilt on each call. Every spelling of an option maps to the same key,
// so in compile "-o a --output b" leaves Options["output"] as "b".
Result<ParsedArgs> CommandOptions::parse(const std::vector<std::string>& words) const {
  ValuedOptions valuedOptions, repeatableOptions;
  std::vector<std::string> flags;
  for (const Option& option : Options) {
    std::vector<std::string> spellings = option.Aliases;
    // Name goes first, then the aliases. If two valued options share a spelling, the later
    // option's key overwrites the earlier one's in the map.
    spellings.insert(spellings.begin(), option.Name);
    for (const std::string& spelling : spellings) {
      // A spelling that is both a flag and valued in one table parses as valued, since parseArgs
      // looks at the valued spellings first.
      switch (option.Kind) {
        case Takes::Flag: flags.push_back(spelling); break;
        case Takes::Value: valuedOptions[spelling] = option.Key; break;
        case Takes::Repeatable: repeatableOptions[spelling] = option.Key; break;
      }
    }
  }
  return parseArgs(words, valuedOptions, flags, repeatableOptions);
}

}  // namespace pelg::project
