#pragma once
// Fixed tables of the MCP tool catalogue and of the hosted workspace; built once, read-only.

#include <functional>
#include <map>
#include <set>
#include <string>

#include <re2/re2.h>

namespace pelg {

using NameSet = std::set<std::string, std::less<>>;

/// The tools that take the ruleset files in their files argument in hosted mode.
const NameSet& hostedFileTools();
/// The tools left out in hosted mode.
const NameSet& localOnlyTools();
/// Each tool's title, by tool name.
const std::map<std::string, std::string, std::less<>>& toolTitles();
/// The hosted workspace directory at the start of a text: a slash or backslash,
/// "pelg-mcp-", digits, a slash or backslash.
const RE2& workspacePattern();

}  // namespace pelg
