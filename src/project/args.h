#pragma once
// The option parser shared by every command, and the extractor of repeatable options.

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

/// Parses the words: "--" ends the options, "-" and words not beginning with "-" are
/// positionals, a valued spelling takes "=value" or the next word, a flag must be the
/// whole word. Errors: "<spelling> needs a value", "unknown option <word>".
Result<ParsedArgs> parseArgs(const std::vector<std::string>& words, const ValuedOptions& valued,
                             const std::vector<std::string>& flags);

/// What repeated took out of the words.
struct RepeatedOptions {
  std::vector<std::string> Values;  // every occurrence's value, in order
  std::vector<std::string> Rest;    // the other words, in order
};

/// Takes every occurrence of the spellings ("--scope=v" or "--scope v"; an empty value
/// when it is the last word) out of the words, "--" included.
RepeatedOptions repeated(const std::vector<std::string>& words, const std::vector<std::string>& spellings);

}  // namespace pelg::project
