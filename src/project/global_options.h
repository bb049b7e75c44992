#pragma once
// The global options, given before the command word: the front door's dispatch
// acts on them, the usage text names them and shell completion offers them, all
// from the one table here.

#include <string>
#include <string_view>
#include <vector>

namespace pelg::project {

/// What a global option does.
enum class GlobalAction {
  Help,        // help with the words after it
  Version,     // the plain version line; the words after it are ignored
  NoColor,     // NO_COLOR=1 for the programs the run starts
  Directory,   // the directory of Invocation::Dir
  ConfigFile,  // the file of Invocation::ConfigPath
};

/// One global option.
struct GlobalOption {
  std::string Name;                  // the spelling completion offers
  std::vector<std::string> Aliases;  // further spellings it is given by; not offered
  GlobalAction Action = GlobalAction::Help;
  std::string Value;                 // its value as the usage text shows it ("<dir>"); empty: it takes none
  bool InUsage = false;              // named in the first line of the usage text

  /// Whether it takes a value: "=value" or the next word, whatever that looks like.
  bool valued() const { return !Value.empty(); }
};

/// The global options in the order of the usage text; built once, read-only.
const std::vector<GlobalOption>& globalOptions();
/// The global option the word gives, or nullptr: an option without a value only as the
/// whole word, a valued one by the word's part before its first "=" (all of it when it has none).
const GlobalOption* globalOption(std::string_view word);

}  // namespace pelg::project
