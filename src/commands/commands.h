#pragma once
// The handlers of the ruleset commands, derive, analyze and proposals. Each
// takes the invocation context and the words after the command name and
// returns the exit status.

#include <string_view>

#include "project/context.h"

namespace pelg::commands {

/// The shared handler of the ruleset commands: version, check, test, compile,
/// manifest, evaluate and engine, told which one it runs.
int rulesetCommand(const project::Invocation& invocation, std::string_view command, const project::Words& words);
/// version [--json]: the program, language and bundle format versions.
int versionCommand(const project::Invocation& invocation, const project::Words& words);

int deriveCommand(const project::Invocation& invocation, const project::Words& words);
int analyzeCommand(const project::Invocation& invocation, const project::Words& words);
int proposalsCommand(const project::Invocation& invocation, const project::Words& words);

}  // namespace pelg::commands
