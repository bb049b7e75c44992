#pragma once
// The agent command: 'agent install' chooses the AI tools and the language stacks, plans
// their files and writes them, refreshing what the program manages and leaving the user's
// own files alone unless forced; 'agent list' shows what each tool uses and would get.
// Also the detectors the choice falls back on.

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "project/context.h"

namespace pelg::setup {

/// The tools and stacks an install is for, and why those.
struct AgentChoice {
  std::vector<std::string> Tools;   // table names, aliases resolved, no repeats
  std::vector<std::string> Stacks;  // language keys
  std::string Reason;               // "<tool reason>; <stack reason>"
};

/// The tools from --for, else agents.tools of pelg.yaml, else the tools the project shows
/// signs of; the stacks from --stack, else languages of pelg.yaml, else those found in the
/// project. A configuration that cannot be read counts as absent. Fails on the first
/// unknown tool (checked first) or language, naming the known ones.
Result<AgentChoice> agentChoice(const project::Invocation& invocation, const std::string& root,
                                std::string_view forValue, std::string_view stackValue);

/// The refusal that 'agent install --for <forValue> --stack <stackValue>' would meet
/// for the project at root before writing anything: the first problem of its plan
/// (a file it could not read, "AGENTS.md: read x: not a regular file"), else the
/// first planned file whose path or link the writer refuses (project::checkWrites).
/// None when the files can be written, and when the choice fails, which the install
/// itself reports.
Status checkAgentInstall(const project::Invocation& invocation, const std::string& root, std::string_view forValue,
                         std::string_view stackValue);

/// The stacks an install without --stack is for: languages of pelg.yaml, else those found in
/// the project; none (every language skill) when neither names one.
std::vector<std::string> installStacks(const project::Invocation& invocation, const std::string& root);

/// The 'agent list' table for the project; gives the exit status.
int agentList(const project::Invocation& invocation);

/// The tools whose marker files or folders exist under root, in table order.
std::vector<std::string> detectAgentTools(const std::string& root);
/// The language keys whose marker files sit in root or in one of its first-level folders
/// (hidden, dependency and build folders left out), sorted.
std::vector<std::string> detectLanguages(const std::string& root);

/// A planned path cut after its first "/skills/", "/agents/" or "/droids/" (tried in that
/// order); other paths unchanged.
std::string summaryPath(std::string_view path);

}  // namespace pelg::setup
