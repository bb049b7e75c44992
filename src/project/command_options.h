#pragma once
// The options of every command, defined once: the handlers parse their words
// with them, and shell completion offers them. Each command's usage line
// (project/usage.cc) names every option its table shows.
//
// Adding an option is one line in its command's table in command_options.cc:
//   flag("--json")                        a flag, kept under its own spelling
//   valued("--root", "root")              a valued option, kept under the key
//   valued("-o", "output", {"--output"})  with further spellings that parse takes but
//                                         completion does not offer
//   repeatable("--scope", "scope")        valued, every occurrence kept (ParsedArgs::all)
// and, where the usage line does not name it yet, its place in that line.

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "project/args.h"
#include "project/context.h"

namespace pelg::project {

/// How an option is given.
enum class Takes {
  Flag,        // the whole word, no value
  Value,       // a value: "=value" or the next word; a later one replaces an earlier one
  Repeatable,  // a value each time it is given; every value is kept, in order
};

/// One option of a command.
struct Option {
  std::string Name;                    // the spelling usage lines show and completion offers
  Takes Kind = Takes::Flag;
  std::string Key;                     // where parse keeps a value ("name" for --name); a flag is kept under its Name
  std::vector<std::string> Aliases;    // further spellings parse takes for the option; not offered
  std::vector<std::string> Completes;  // the words completion offers after the option (its values)
};

Option flag(std::string name);
Option valued(std::string name, std::string key, std::vector<std::string> aliases = {},
              std::vector<std::string> completes = {});
Option repeatable(std::string name, std::string key);

/// The options of one command, or of one of its sub-commands ("mcp install").
struct CommandOptions {
  std::string Command;             // the command's name, a blank and the sub-command's where it has one
  std::vector<std::string> Words;  // what completion offers besides the options: sub-commands, names
  std::vector<Option> Options;

  /// The words parsed with these options by `parseArgs`, in one pass: a repeatable option's
  /// values under its key in ParsedArgs::Lists. Errors as parseArgs's.
  Result<ParsedArgs> parse(const std::vector<std::string>& words) const;
  /// The option given by this spelling (its Name or an alias), or nullptr.
  const Option* find(std::string_view spelling) const;
};

/// Every command's options: the commands in the order of the usage text, each
/// sub-command's table right after its command's. Built once, read-only.
const std::vector<CommandOptions>& commandOptions();
/// The table of the command (or "command sub-command") named exactly so; a name
/// without options gets an empty table.
const CommandOptions& optionsOf(std::string_view command);

}  // namespace pelg::project
