#pragma once
// The option parser shared by every command.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace pelg::project {

/// The valued options of a command: spelling ("-o", "--output") to the key its value is stored under.
using ValuedOptions = std::map<std::string, std::string, std::less<>>;

/// What parseArgs found.
struct ParsedArgs {
  /// A valued option under its key, a flag under its own spelling with "true".
  std::map<std::string, std::string, std::less<>> Options;
  /// The words that are not options, in order.
  std::vector<std::string> Positionals;
  /// A repeatable option's values under its key, in order (CommandOptions::parse).
  std::map<std::string, std::vector<std::string>, std::less<>> Lists;

  /// The option's value; "" when it was not given.
  const std::string& get(std::string_view key) const;
  /// Whether the option was given (possibly with an empty value).
  bool has(std::string_view key) const;
  /// Every value of a repeatable option; none when it was not given.
  const std::vector<std::string>& all(std::string_view key) const;
};

/// Parses the words in one pass: "--" ends the options, "-" and words not beginning with
/// "-" are positionals, a valued spelling takes "=value" or the next word whatever it looks
/// like (a later one replaces an earlier one; a repeatable one keeps every value, in
/// ParsedArgs::Lists), a flag must be the whole word. Errors: "<spelling> needs a value",
/// "unknown option <word>".
Result<ParsedArgs> parseArgs(const std::vector<std::string>& words, const ValuedOptions& valued,
                             const std::vector<std::string>& flags, const ValuedOptions& repeatable = {});

}  // namespace pelg::project
