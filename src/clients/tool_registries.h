#pragma once
// Where a tool's own registration command keeps MCP servers apart from the configuration
// files that locate names: Claude Code keeps the servers of its user and local scopes in one
// file of its own, beside its other settings and the state of every project it has opened.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/client_table.h"
#include "values/value.h"

namespace pelg::clients {

/// One servers object that a tool's own command writes.
struct ToolRegistry {
  std::string Scope;                 // the tool's scope: "user" or "local"
  std::string Path;                  // the file
  std::vector<std::string> Members;  // the member names from the file's top to the servers object
};

/// The registries of the client's own command for the project at root: for claude its user
/// servers and the local ones of root (under the root's own path and, when it is reached
/// through links, under its resolved one), in $CLAUDE_CONFIG_DIR/.claude.json when
/// claudeConfigDir is set, else in home/.claude.json. None for other clients, or without a
/// home.
std::vector<ToolRegistry> toolRegistries(const Client& client, const std::string& root, const std::string& home,
                                         const std::string& claudeConfigDir);

/// Whether the servers object of the registry, in the file as parsed from its JSON text, holds
/// the text in a server's name or entry. A path that leads to no object holds nothing.
bool registryHolds(const Value& file, const ToolRegistry& registry, std::string_view text);

/// The entry of the server's name in the servers object of the registry, in the file as parsed
/// from its JSON text; none when the path leads to no object or the name is not there.
std::optional<Value> registryServer(const Value& file, const ToolRegistry& registry, std::string_view name);

}  // namespace pelg::clients
