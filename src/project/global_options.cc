// The table of the global options.

#include "project/global_options.h"

#include <algorithm>

namespace pelg::project {

const std::vector<GlobalOption>& globalOptions() {
  // Built on the first call and shared afterwards; its order is the order the usage text names the
  // options in.
  static const std::vector<GlobalOption> options = {
      {"-C", {}, GlobalAction::Directory, "<dir>", true},
      {"--config", {}, GlobalAction::ConfigFile, "<pelg.yaml>", true},
      {"--no-color", {}, GlobalAction::NoColor, "", true},
      {"--help", {"-h"}, GlobalAction::Help, "", false},
      {"--version", {"-V"}, GlobalAction::Version, "", false},
  };
  return options;
}

const GlobalOption* globalOption(std::string_view word) {
  for (const GlobalOption& option : globalOptions()) {
    // A valued option is matched by the text before "=", so "-C=src" finds -C; a flag must match
    // whole, so "--no-color=1" finds nothing.
    std::string_view spelling = option.valued() ? word.substr(0, word.find('=')) : word;
    if (spelling == option.Name ||
        std::find(option.Aliases.begin(), option.Aliases.end(), spelling) != option.Aliases.end()) {
      return &option;
    }
  }
  return nullptr;
}

}  // namespace pelg::project
