#pragma once
// The handlers of the ruleset commands, derive, analyze and proposals. Each
// takes the invocation context and the words after the command name and
// returns the exit status.

#include <string_view>

#include "project/context.h"

namespace pelg::commands {

/// The shared handler of the ruleset commands: version, check, test, compile,
/// manifest, evaluate and engine, told which one it runs.
int rulesetCommand(const Invocation& cli, std::string_view command, const Words& words);
/// version [--json]: the program, language and bundle format versions.
int versionCommand(const Invocation& cli, const Words& words);

int deriveCommand(const Invocation& cli, const Words& words);
int analyzeCommand(const Invocation& cli, const Words& words);
int proposalsCommand(const Invocation& cli, const Words& words);

}  // namespace pelg::commands
