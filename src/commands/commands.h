#pragma once
// The handlers of the ruleset commands, derive, analyze and proposals. Each
// takes the invocation context and the words after the command name and
// returns the exit status.

#include <string_view>

#include "project/context.h"

namespace pelg::cli {

/// The shared handler of the ruleset commands: version, check, test, compile,
/// manifest, evaluate and engine, told which one it runs.
int rulesetCommand(const Cli& cli, std::string_view command, const Words& words);
/// version [--json]: the program, language and bundle format versions.
int versionCommand(const Cli& cli, const Words& words);

int deriveCommand(const Cli& cli, const Words& words);
int analyzeCommand(const Cli& cli, const Words& words);
int proposalsCommand(const Cli& cli, const Words& words);

}  // namespace pelg::cli
