/*
 * A fixed table of the tools whose MCP configuration can be written, built on the first call of
 * clientTable and kept for the program's life, so the pointers findClient returns stay valid.
 * Lookups go by exact Name. defaultScope derives a scope from the Project column. The feature
 * tests below it match on Name rather than on a column, so renaming a row silently drops its
 * features.
 */
#include "clients/client_table.h"

namespace pelg::clients {

const std::vector<Client>& clientTable() {
  // Columns in order: Name, Title, CLI, Project, User, Key, Format. An empty Project or User means
  // locate refuses that scope. For JSON clients Key is looked up as one member name, so amp's dot
  // is part of the name. Only codex has "toml", which sends planTarget to mergeTOML.
  static const std::vector<Client> table = {
      {"claude", "Claude Code", "claude", ".mcp.json", "", "mcpServers", "json"},
      {"codex", "OpenAI Codex CLI and IDE extension", "codex", ".codex/config.toml", ".codex/config.toml", "mcp_servers",
       "toml"},
      {"cursor", "Cursor", "", ".cursor/mcp.json", ".cursor/mcp.json", "mcpServers", "json"},
      {"vscode", "VS Code (GitHub Copilot agent mode)", "", ".vscode/mcp.json", "", "servers", "json"},
      {"copilot-cli", "GitHub Copilot CLI", "copilot", ".mcp.json", ".copilot/mcp-config.json", "mcpServers", "json"},
      {"gemini", "Gemini CLI", "", ".gemini/settings.json", ".gemini/settings.json", "mcpServers", "json"},
      {"kiro", "Kiro", "", ".kiro/settings/mcp.json", ".kiro/settings/mcp.json", "mcpServers", "json"},
      {"devin", "Devin Desktop and Devin CLI (formerly Windsurf)", "", ".devin/mcp_config.json",
       ".config/devin/mcp_config.json", "mcpServers", "json"},
      {"windsurf", "Windsurf (the configuration file before Devin Desktop)", "", "",
       ".codeium/windsurf/mcp_config.json", "mcpServers", "json"},
      {"junie", "JetBrains Junie", "", ".junie/mcp/mcp.json", ".junie/mcp/mcp.json", "mcpServers", "json"},
      {"cline", "Cline", "", "", ".cline/data/settings/cline_mcp_settings.json", "mcpServers", "json"},
      {"opencode", "OpenCode", "", "opencode.json", ".config/opencode/opencode.json", "mcp", "json"},
      {"kilo", "Kilo Code", "", "kilo.json", "", "mcp", "json"},
      {"factory", "Factory Droid", "", ".factory/mcp.json", ".factory/mcp.json", "mcpServers", "json"},
      {"amp", "Amp", "", ".amp/settings.json", ".config/amp/settings.json", "amp.mcpServers", "json"},
      {"zed", "Zed", "", ".zed/settings.json", ".config/zed/settings.json", "context_servers", "json"},
      {"warp", "Warp", "", ".warp/.mcp.json", ".warp/.mcp.json", "mcpServers", "json"},
      {"augment", "Augment Code (Auggie)", "", "", ".augment/settings.json", "mcpServers", "json"},
      {"amazonq", "Amazon Q Developer", "", ".amazonq/mcp.json", ".aws/amazonq/mcp.json", "mcpServers", "json"},
      {"muse", "Meta Muse Code", "", "", ".config/muse/settings.json", "mcp_servers", "json"},
  };
  return table;
}

std::vector<std::string> clientNames() {
  std::vector<std::string> names;
  // Copies each Name, keeping table order for "all" and usage texts.
  for (const Client& client : clientTable()) names.push_back(client.Name);
  return names;
}

const Client* findClient(std::string_view name) {
  for (const Client& client : clientTable()) {
    // Exact, case-sensitive match with no alias handling; the first row of the name wins.
    if (client.Name == name) return &client;
  }
  return nullptr;
}

// Codex reads a project's own file only once the user trusts the project, so its servers go
// to the user's file unless the project scope is asked for.
std::string defaultScope(const Client& client) {
  // Example: windsurf (empty Project) gives "user", cursor gives "project", and codex gives "user"
  // despite its project file.
  return client.Project.empty() || client.Name == "codex" ? "user" : "project";
}

bool supportsURL(const Client& client) { return client.Name != "muse"; }

bool readsComments(const Client& client) {
  return client.Name == "gemini" || client.Name == "vscode" || client.Name == "opencode";
}

bool readsTrailingCommas(const Client& client) { return client.Name == "opencode"; }

bool readsByteOrderMark(const Client& client) { return client.Name != "gemini"; }

}  // namespace pelg::clients
