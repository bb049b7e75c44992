#pragma once
// The AI coding tools whose MCP configuration can be written.

#include <string>
#include <string_view>
#include <vector>

namespace pelg::clients {

/// One AI coding tool that can start the MCP server.
struct Client {
  std::string Name;     // the identifier on the command line (lower case)
  std::string Title;    // the tool's product name, used in messages
  std::string CLI;      // the tool's own command-line program, or empty
  std::string Project;  // project-scope configuration file, relative to the project root, or empty
  std::string User;     // user-scope configuration file, relative to the home directory, or empty
  std::string Key;      // the one top-level member or table that holds the server entries
  std::string Format;   // "json" or "toml"
};

/// The 20 clients, in the order of "all", of usage texts and of completion.
const std::vector<Client>& clientTable();
/// The names of clientTable, in table order.
std::vector<std::string> clientNames();
/// The row named exactly name, or nullptr.
const Client* findClient(std::string_view name);

/// "project" when the client has a project configuration file, else "user"; "user" for
/// codex, which reads a project's file only in a project the user trusts.
std::string defaultScope(const Client& client);
/// Whether the client can be given a server by URL (every client but muse).
bool supportsURL(const Client& client);
/// Whether the client's own reader takes comments in its JSON file (Gemini CLI, VS Code,
/// OpenCode); Claude Code's, for one, refuses them.
bool readsComments(const Client& client);
/// Whether it takes trailing commas there too (OpenCode).
bool readsTrailingCommas(const Client& client);
/// Whether its reader reads past a byte-order mark that begins the file: every client's but
/// Gemini CLI's, which refuses such a file whole.
bool readsByteOrderMark(const Client& client);

}  // namespace pelg::clients
