#pragma once
// The MCP server as an AI coding tool registers it: the entry of its
// configuration file, the skeleton of a new file, the text to add by hand and
// the tool's own command that adds it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/client_table.h"
#include "values/value.h"
#include "platform/result.h"

namespace pelg::clients {

/// The server to register: started by a command, or reached at a URL.
struct Server {
  std::string Name;               // the entry's member or table name
  std::string Command;            // the program that starts it (empty for a URL server)
  std::vector<std::string> Args;  // its arguments
  std::string URL;                // where a remote server answers; empty for a command server
  std::string TokenEnv;           // with a URL: the environment variable whose token the tool sends, or empty

  bool remote() const { return !URL.empty(); }
};

/// Whether the name can name an entry: one or more letters, digits, "_" and "-".
/// Any other name would need quoting in a TOML header and could not be found again reliably.
bool validServerName(std::string_view name);

/// The JSON entry the client expects for the server (remoteEntry for a URL server).
Value entry(const Server& server, const Client& client);
/// The JSON entry of a URL server, in the client's form for an HTTP+SSE endpoint where the URL
/// is one (sseEndpoint); with a TokenEnv, an "Authorization" header that the client
/// fills from that environment variable when it reads the entry.
Value remoteEntry(const Server& server, const Client& client);
/// Whether the client's entry can name the environment variable of the bearer token (claude,
/// codex, cursor, vscode, gemini, opencode): each tool's own way of reading one in its file.
bool readsTokenFromEnvironment(const Client& client);
/// The environment variables the client fills its JSON entry from as it reads it, each once, in
/// the order they appear: the references in the entry's texts in the client's own syntax
/// (${NAME} for Claude Code and Gemini CLI, ${env:NAME} for Cursor and VS Code, {env:NAME} for
/// OpenCode), leaving out Claude Code's ${NAME:-default}, which stands without the variable.
/// None for the other clients, whose syntax pelg does not know.
std::vector<std::string> entryVariables(const Value& entry, const Client& client);
/// Whether the entry in the client's file means the one wanted: equal whatever the member order
/// and the spelling of numbers, once the defaults a tool's own command writes are set aside on
/// both sides: "type": "stdio" beside a command text, an empty "env" or "headers" object, and
/// for OpenCode "enabled": true.
bool sameEntry(const Value& present, const Value& wanted, const Client& client);
/// Whether the URL is the server's HTTP+SSE endpoint: its path ends in "/sse".
bool sseEndpoint(std::string_view url);
/// The Streamable HTTP endpoint beside an HTTP+SSE one: the URL with the "/sse" that ends
/// its path made "/mcp".
std::string streamableURL(std::string_view sseURL);
/// Whether pelg can write an entry of an HTTP+SSE endpoint for the client: not for codex, which
/// speaks Streamable HTTP only, nor for muse, Amazon Q Developer and Factory Droid, whose
/// forms for one pelg does not know.
bool takesSSE(const Client& client);
/// The content of a configuration file that does not exist yet.
Value newFile(const Client& client);

/// What to add to the client's configuration file by hand: for a TOML client its
/// table, for a JSON client the skeleton holding the entry (two-blank indent, final line feed).
Result<std::string> snippet(const Server& server, const Client& client);

/// The client's own command line (program first) that adds the server, or none
/// for clients without one, and for codex in the project scope (its command writes the
/// user's file only). Only claude and gemini carry the scope.
std::optional<std::vector<std::string>> cliArgs(std::string_view scope, const Client& client, const Server& server);

}  // namespace pelg::clients
