#pragma once
// What an AI coding tool waits for, beyond the entry in its file, before it starts a server of
// that file: codex's trust of a project, Claude Code's approval of the servers of a project's
// .mcp.json, Gemini CLI's trust of the folder it runs in. Each is judged from the records the
// tool itself keeps, read only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/client_table.h"

namespace pelg::clients {

/// Where the tools keep their own records.
struct ToolHomes {
  std::string Home;             // the user's home directory, "" when unknown
  std::string CodexHome;        // $CODEX_HOME, "" for the one under the home directory
  std::string ClaudeConfigDir;  // $CLAUDE_CONFIG_DIR, "" for the home directory's
};

/// The homes of the user's tools, from the environment (homeDirectory, codexHome).
ToolHomes toolHomes();

/// What the tool waits for and how the user gives it.
struct Approval {
  std::string Missing;  // what it waits for, with the other servers it would start as well
  std::string Step;     // what the user does
};

/// The approval the client still waits for before it starts the server of the name from its
/// file at the scope (whose text is fileText), in the project at root; none where the tool's
/// own records show it given, and for the clients and scopes that wait for none. Records that
/// cannot be read (each within readLimit bytes) give nothing.
std::optional<Approval> approvalNeeded(const Client& client, std::string_view scope, std::string_view fileText,
                                       std::string_view name, const std::string& root, const ToolHomes& homes,
                                       int64_t readLimit);

/// Whether codex's own configuration (its user file's text) trusts the project at root: a
/// table [projects."<path>"] with trust_level = "trusted", for root as given or with its links
/// resolved, or for the git work tree that holds it (and, for a linked work tree, its main
/// repository), as codex records a trust given in a repository's sub-folder.
bool codexTrusts(std::string_view codexConfig, const std::string& root);


}  // namespace pelg::clients
