/*
 * Tests the rules for each client's MCP server configuration. It covers exact-name client lookup,
 * the JSON entry each client takes for a command or URL server, starter files and paste-ready
 * snippets, the clients' own `mcp add` command lines, SSE detection and URL rewriting, token
 * headers read from the environment, server-name checks and config-file location. Each test pairs
 * one of the fixed Server values with a client from clientNamed, runs the function under test, and
 * compares the result with literal text. Entries are compared after writeJSON, so key order inside
 * each expected string is also checked.
 */
#include "clients/server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/config_file.h"
#include "values/json.h"

namespace pelg::clients {
namespace {

// Shared fixtures: a server started through npx with three arguments, a bare command with no
// arguments, and a remote server given only by URL. None names a token variable, so no entry built
// from them carries headers.
const Server kCommand{"pellagon", "npx", {"-y", "@pellagon/cli@1.0.0", "mcp"}, "", ""};
const Server kBare{"pellagon", "/opt/pelg", {}, "", ""};
const Server kRemote{"pellagon", "", {}, "https://rules.example.com/mcp", ""};

// Looks a client up by exact name and records a non-fatal failure when the name is unknown. It
// returns a static default Client instead of dereferencing null, so the test keeps running and
// later expectations fail with readable messages rather than a crash.
const Client& clientNamed(const std::string& name) {
  const Client* found = findClient(name);
  EXPECT_NE(found, nullptr) << name;
  static const Client none;
  return found ? *found : none;
}

// Lookup is case-sensitive ("Claude" finds nothing), and the empty name finds nothing.
// copilot-cli's CLI field differs from its table name, and default scopes differ by client.
TEST(ClientLookup, FindScopesAndURLs) {
  EXPECT_EQ(findClient("Claude"), nullptr);
  EXPECT_EQ(findClient(""), nullptr);
  EXPECT_EQ(clientNamed("copilot-cli").CLI, "copilot");
  EXPECT_EQ(defaultScope(clientNamed("claude")), "project");
  EXPECT_EQ(defaultScope(clientNamed("codex")), "user");
  EXPECT_EQ(defaultScope(clientNamed("muse")), "user");
  // Checks every row of the table: each client except muse accepts a URL server.
  for (const Client& c : clientTable()) EXPECT_EQ(supportsURL(c), c.Name != "muse") << c.Name;
}

// Clients spell the transport differently ("type", "transport" or nothing) and the URL key
// differently (url, serverUrl, httpUrl). opencode and kilo fold the command and its args into one
// "command" list and add "enabled":true. copilot-cli adds a "tools" wildcard to the remote form
// only.
TEST(ServerEntry, EachClientsShape) {
  struct Case {
    const char* Client;
    const char* Command;  // the entry of kCommand
    const char* Remote;   // the entry of kRemote
  };
  // Each row gives a client's exact writeJSON output for kCommand and for kRemote.
  const Case cases[] = {
      {"claude", R"({"command":"npx","args":["-y","@pellagon/cli@1.0.0","mcp"]})",
       R"({"type":"http","url":"https://rules.example.com/mcp"})"},
      {"vscode", R"({"type":"stdio","command":"npx","args":["-y","@pellagon/cli@1.0.0","mcp"]})",
       R"({"type":"http","url":"https://rules.example.com/mcp"})"},
      {"factory", R"({"type":"stdio","command":"npx","args":["-y","@pellagon/cli@1.0.0","mcp"]})",
       R"({"type":"http","url":"https://rules.example.com/mcp"})"},
      {"muse", R"({"transport":"stdio","command":"npx","args":["-y","@pellagon/cli@1.0.0","mcp"]})",
       R"({"url":"https://rules.example.com/mcp"})"},
      {"opencode", R"({"type":"local","command":["npx","-y","@pellagon/cli@1.0.0","mcp"],"enabled":true})",
       R"({"type":"remote","url":"https://rules.example.com/mcp","enabled":true})"},
      {"kilo", R"({"type":"local","command":["npx","-y","@pellagon/cli@1.0.0","mcp"],"enabled":true})",
       R"({"type":"remote","url":"https://rules.example.com/mcp","enabled":true})"},
      {"copilot-cli", R"({"command":"npx","args":["-y","@pellagon/cli@1.0.0","mcp"]})",
       R"({"type":"http","url":"https://rules.example.com/mcp","tools":["*"]})"},
      {"cline", R"({"command":"npx","args":["-y","@pellagon/cli@1.0.0","mcp"]})",
       R"({"type":"streamableHttp","url":"https://rules.example.com/mcp"})"},
      {"devin", R"({"command":"npx","args":["-y","@pellagon/cli@1.0.0","mcp"]})",
       R"({"serverUrl":"https://rules.example.com/mcp"})"},
      {"windsurf", R"({"command":"npx","args":["-y","@pellagon/cli@1.0.0","mcp"]})",
       R"({"serverUrl":"https://rules.example.com/mcp"})"},
      {"gemini", R"({"command":"npx","args":["-y","@pellagon/cli@1.0.0","mcp"]})",
       R"({"httpUrl":"https://rules.example.com/mcp"})"},
      {"amazonq", R"({"command":"npx","args":["-y","@pellagon/cli@1.0.0","mcp"]})",
       R"({"type":"http","url":"https://rules.example.com/mcp"})"},
      {"augment", R"({"command":"npx","args":["-y","@pellagon/cli@1.0.0","mcp"]})",
       R"({"type":"http","url":"https://rules.example.com/mcp"})"},
      {"zed", R"({"command":"npx","args":["-y","@pellagon/cli@1.0.0","mcp"]})",
       R"({"url":"https://rules.example.com/mcp"})"},
  };
  // The client name is streamed into each expectation so a failing row names its client.
  for (const Case& c : cases) {
    EXPECT_EQ(writeJSON(entry(kCommand, clientNamed(c.Client))), c.Command) << c.Client;
    EXPECT_EQ(writeJSON(entry(kRemote, clientNamed(c.Client))), c.Remote) << c.Client;
  }
  // "args" is a list even when there are none.
  EXPECT_EQ(writeJSON(entry(kBare, clientNamed("cursor"))), R"({"command":"/opt/pelg","args":[]})");
}

// newFile is the starting document when the config file does not yet exist: muse needs
// schema_version 1, opencode a $schema key, and claude an empty object. snippet is the text shown
// for pasting by hand. It is a TOML table for codex and two-space-indented JSON under the client's
// own top key for amp and muse, each ending in a line feed.
TEST(ServerEntry, NewFilesAndSnippets) {
  EXPECT_EQ(writeJSON(newFile(clientNamed("muse"))), R"({"schema_version":1})");
  EXPECT_EQ(writeJSON(newFile(clientNamed("opencode"))), R"({"$schema":"https://opencode.ai/config.json"})");
  EXPECT_EQ(writeJSON(newFile(clientNamed("claude"))), "{}");

  // The empty args list of kBare is still written, as "args = []".
  EXPECT_EQ(*snippet(kBare, clientNamed("codex")), "[mcp_servers.pellagon]\ncommand = \"/opt/pelg\"\nargs = []\n");
  EXPECT_EQ(*snippet(kRemote, clientNamed("codex")), "[mcp_servers.pellagon]\nurl = \"https://rules.example.com/mcp\"\n");
  EXPECT_EQ(*snippet(kBare, clientNamed("amp")),
            "{\n  \"amp.mcpServers\": {\n    \"pellagon\": {\n      \"command\": \"/opt/pelg\",\n"
            "      \"args\": []\n    }\n  }\n}\n");
  // muse's snippet puts schema_version before mcp_servers, in the same order as its new file.
  EXPECT_EQ(*snippet(kRemote, clientNamed("muse")),
            "{\n  \"schema_version\": 1,\n  \"mcp_servers\": {\n    \"pellagon\": {\n"
            "      \"url\": \"https://rules.example.com/mcp\"\n    }\n  }\n}\n");
}

// cliArgs builds the argv of a client's own registration command. claude puts "-s scope" before
// the name and "--" before the command. gemini puts "--" after the command, before its args.
// copilot-cli runs "copilot" and passes no scope. codex passes a URL with "--url" instead of
// "--transport".
TEST(ServerEntry, ClientCommandLines) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* Client;
    const char* Scope;
    Words Command;
    Words Remote;
  };
  // Remote forms place "--transport http" before the scope and the server name.
  const Case cases[] = {
      {"claude", "project",
       {"claude", "mcp", "add", "-s", "project", "pellagon", "--", "npx", "-y", "@pellagon/cli@1.0.0", "mcp"},
       {"claude", "mcp", "add", "--transport", "http", "-s", "project", "pellagon", "https://rules.example.com/mcp"}},
      {"gemini", "user",
       {"gemini", "mcp", "add", "-s", "user", "pellagon", "npx", "--", "-y", "@pellagon/cli@1.0.0", "mcp"},
       {"gemini", "mcp", "add", "--transport", "http", "-s", "user", "pellagon", "https://rules.example.com/mcp"}},
      {"copilot-cli", "user",
       {"copilot", "mcp", "add", "pellagon", "--", "npx", "-y", "@pellagon/cli@1.0.0", "mcp"},
       {"copilot", "mcp", "add", "--transport", "http", "pellagon", "https://rules.example.com/mcp"}},
      {"codex", "user",
       {"codex", "mcp", "add", "pellagon", "--", "npx", "-y", "@pellagon/cli@1.0.0", "mcp"},
       {"codex", "mcp", "add", "pellagon", "--url", "https://rules.example.com/mcp"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cliArgs(c.Scope, clientNamed(c.Client), kCommand), c.Command) << c.Client;
    EXPECT_EQ(cliArgs(c.Scope, clientNamed(c.Client), kRemote), c.Remote) << c.Client;
  }
  // Clients without a registration command yield no value for any scope asked.
  for (const char* name : {"cursor", "vscode", "muse", "opencode", "zed"}) {
    EXPECT_FALSE(cliArgs("project", clientNamed(name), kCommand).has_value()) << name;
  }
  // codex's command writes the user's file only.
  EXPECT_FALSE(cliArgs("project", clientNamed("codex"), kCommand).has_value());
  EXPECT_FALSE(cliArgs("project", clientNamed("codex"), kRemote).has_value());
}

// An HTTP+SSE endpoint, told by the path "/sse" the server serves it at, gets each tool's own
// form of one; the tools that cannot take one are told apart, to be given the Streamable one.
TEST(ServerEntry, AnHTTPPlusSSEEndpoint) {
  // A loopback URL whose path ends in "/sse" marks it as an HTTP+SSE endpoint.
  const Server sse{"pellagon", "", {}, "http://127.0.0.1:8765/sse", ""};
  // An empty Entry marks a client for which takesSSE is false. Only the other rows have their
  // entry compared. gemini writes url before type, cursor writes only the url, opencode keeps its
  // "remote" type, and copilot-cli keeps its tools wildcard.
  const struct {
    const char* Client;
    const char* Entry;  // "" where pelg writes none
  } cases[] = {
      {"claude", R"({"type":"sse","url":"http://127.0.0.1:8765/sse"})"},
      {"gemini", R"({"url":"http://127.0.0.1:8765/sse","type":"sse"})"},
      {"vscode", R"({"type":"sse","url":"http://127.0.0.1:8765/sse"})"},
      {"copilot-cli", R"({"type":"sse","url":"http://127.0.0.1:8765/sse","tools":["*"]})"},
      {"cline", R"({"type":"sse","url":"http://127.0.0.1:8765/sse"})"},
      {"augment", R"({"type":"sse","url":"http://127.0.0.1:8765/sse"})"},
      {"opencode", R"({"type":"remote","url":"http://127.0.0.1:8765/sse","enabled":true})"},
      {"cursor", R"({"url":"http://127.0.0.1:8765/sse"})"},
      {"codex", ""},
      {"amazonq", ""},
      {"factory", ""},
      {"muse", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(takesSSE(clientNamed(c.Client)), *c.Entry != '\0') << c.Client;
    if (*c.Entry != '\0') {
      EXPECT_EQ(writeJSON(entry(sse, clientNamed(c.Client))), c.Entry) << c.Client;
    }
  }
  // On the command line, "--transport sse" takes the place of "http". gemini here also takes the
  // project scope.
  EXPECT_EQ(cliArgs("project", clientNamed("claude"), sse),
            (std::vector<std::string>{"claude", "mcp", "add", "--transport", "sse", "-s", "project", "pellagon",
                                      "http://127.0.0.1:8765/sse"}));
  EXPECT_EQ(cliArgs("project", clientNamed("gemini"), sse),
            (std::vector<std::string>{"gemini", "mcp", "add", "--transport", "sse", "-s", "project", "pellagon",
                                      "http://127.0.0.1:8765/sse"}));

  const struct {
    const char* URL;
    bool SSE;
    const char* Streamable;
  } urls[] = {
      {"http://127.0.0.1:8765/sse", true, "http://127.0.0.1:8765/mcp"},
      {"https://rules.example.com/pelg/sse?x=1#top", true, "https://rules.example.com/pelg/mcp?x=1#top"},
      {"https://rules.example.com/mcp", false, "https://rules.example.com/mcp"},
      {"https://rules.example.com/sse/", false, "https://rules.example.com/sse/"},
      {"https://rules.example.com/messages?to=/sse", false, "https://rules.example.com/messages?to=/sse"},
      {"https://sse", false, "https://sse"},
      {"https://rules.example.com/asse", false, "https://rules.example.com/asse"},
  };
  for (const auto& u : urls) {
    EXPECT_EQ(sseEndpoint(u.URL), u.SSE) << u.URL;
    EXPECT_EQ(streamableURL(u.URL), u.Streamable) << u.URL;
  }
}

// A token named by its environment variable reaches each tool in the form the tool's own
// reader fills in; the tools that have no such form get no header.
TEST(ServerEntry, TheTokenFromTheEnvironment) {
  // A copy of kRemote that names an environment variable for its bearer token.
  Server server = kRemote;
  server.TokenEnv = "PELG_MCP_TOKEN";
  // Each client gets its own placeholder syntax: ${VAR} for claude and gemini, ${env:VAR} for
  // cursor and vscode, and {env:VAR} for opencode. The headers key follows the other keys. kiro
  // gets the plain entry with no header.
  const std::pair<const char*, const char*> cases[] = {
      {"claude", R"({"type":"http","url":"https://rules.example.com/mcp","headers":{"Authorization":"Bearer ${PELG_MCP_TOKEN}"}})"},
      {"gemini", R"({"httpUrl":"https://rules.example.com/mcp","headers":{"Authorization":"Bearer ${PELG_MCP_TOKEN}"}})"},
      {"cursor", R"({"url":"https://rules.example.com/mcp","headers":{"Authorization":"Bearer ${env:PELG_MCP_TOKEN}"}})"},
      {"vscode",
       R"({"type":"http","url":"https://rules.example.com/mcp","headers":{"Authorization":"Bearer ${env:PELG_MCP_TOKEN}"}})"},
      {"opencode",
       R"({"type":"remote","url":"https://rules.example.com/mcp","enabled":true,"headers":{"Authorization":"Bearer {env:PELG_MCP_TOKEN}"}})"},
      {"kiro", R"({"url":"https://rules.example.com/mcp"})"},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(writeJSON(entry(server, clientNamed(name))), want) << name;
    EXPECT_EQ(readsTokenFromEnvironment(clientNamed(name)), std::string_view(name) != "kiro") << name;
    // Read back as the tool fills it in: the variable, in that tool's own syntax only.
    using Names = std::vector<std::string>;
    const bool reads = std::string_view(name) != "kiro";
    // entryVariables reads variable names back out of an entry, or out of snippet text when also
    // given the server name. It yields the variable exactly when the client reads tokens from the
    // environment.
    EXPECT_EQ(entryVariables(entry(server, clientNamed(name)), clientNamed(name)),
              reads ? Names{"PELG_MCP_TOKEN"} : Names{}) << name;
    EXPECT_EQ(entryVariables(*snippet(server, clientNamed(name)), clientNamed(name), "pellagon"),
              reads ? Names{"PELG_MCP_TOKEN"} : Names{}) << name;
  }
  // Only the target client's own syntax is recognised: claude's ${VAR} form yields nothing when
  // read as cursor's or opencode's.
  const Value claudeForm = entry(server, clientNamed("claude"));
  EXPECT_TRUE(entryVariables(claudeForm, clientNamed("cursor")).empty());
  EXPECT_TRUE(entryVariables(claudeForm, clientNamed("opencode")).empty());
  // codex takes no headers. Its snippet names the variable in bearer_token_env_var, and
  // entryVariables reads it back from that TOML text. With no TokenEnv, no variable is found.
  EXPECT_TRUE(readsTokenFromEnvironment(clientNamed("codex")));
  EXPECT_EQ(*snippet(server, clientNamed("codex")),
            "[mcp_servers.pellagon]\nurl = \"https://rules.example.com/mcp\"\nbearer_token_env_var = \"PELG_MCP_TOKEN\"\n");
  EXPECT_EQ(entryVariables(*snippet(server, clientNamed("codex")), clientNamed("codex"), "pellagon"),
            std::vector<std::string>{"PELG_MCP_TOKEN"});
  EXPECT_TRUE(entryVariables(*snippet(kRemote, clientNamed("codex")), clientNamed("codex"), "pellagon").empty());
  using Words = std::vector<std::string>;
  // claude's command appends --header with the same ${VAR} placeholder. codex's appends
  // --bearer-token-env-var with the bare variable name.
  EXPECT_EQ(cliArgs("project", clientNamed("claude"), server),
            (Words{"claude", "mcp", "add", "--transport", "http", "-s", "project", "pellagon",
                   "https://rules.example.com/mcp", "--header", "Authorization: Bearer ${PELG_MCP_TOKEN}"}));
  EXPECT_EQ(cliArgs("user", clientNamed("codex"), server),
            (Words{"codex", "mcp", "add", "pellagon", "--url", "https://rules.example.com/mcp", "--bearer-token-env-var",
                   "PELG_MCP_TOKEN"}));
}

// Only ASCII letters, digits, '_' and '-' pass. The empty name, dots, blanks, quotes, backslashes,
// tabs, ']' and non-ASCII letters all fail.
TEST(ServerEntry, Names) {
  for (const char* good : {"pellagon", "a", "rules_2", "my-Server"}) EXPECT_TRUE(validServerName(good)) << good;
  for (const char* bad : {"", "a.b", "a b", "a\"b", "a\\b", "a\tb", "a]b", "é"}) {
    EXPECT_FALSE(validServerName(bad)) << bad;
  }
}

// locate builds the path from the scope, the project directory "/p", the home directory and a
// codex home override, according to the client. The codex home is used for user scope with its
// trailing slash dropped ("/c/x/" gives "/c/x/config.toml"), and is ignored for project scope.
// Failures come back as error messages: no user file for claude, the local scope, an unknown scope
// name, and an empty home for user scope.
TEST(Locate, ScopesAndHomes) {
  struct Case {
    const char* Scope;
    const char* Client;
    const char* CodexHome;
    const char* Home;
    const char* Want;  // the path, or the error
    bool Ok;
  };
  const Case cases[] = {
      {"project", "claude", "", "/h", "/p/.mcp.json", true},
      {"project", "kiro", "", "/h", "/p/.kiro/settings/mcp.json", true},
      {"user", "devin", "", "/h", "/h/.config/devin/mcp_config.json", true},
      {"user", "codex", "", "/h", "/h/.codex/config.toml", true},
      {"user", "codex", "/c/x/", "/h", "/c/x/config.toml", true},
      {"project", "codex", "/c", "/h", "/p/.codex/config.toml", true},
      {"user", "claude", "", "/h", "Claude Code has no user configuration file pelg can write; use --scope project", false},
      {"local", "claude", "", "/h", "the local scope exists only through the tool's own command (claude mcp add -s local)",
       false},
      {"local", "cursor", "", "/h", "the local scope exists only through the tool's own command ( mcp add -s local)", false},
      {"global", "cursor", "", "/h", "scope is project or user, not \"global\"", false},
      {"user", "cursor", "", "", "the home directory is not known (set HOME)", false},
  };
  for (const Case& c : cases) {
    auto path = locate(c.Scope, "/p", c.Home, c.CodexHome, clientNamed(c.Client));
    // ASSERT ends the case before a failed result is dereferenced or a successful one is asked for
    // its error.
    ASSERT_EQ(path.ok(), c.Ok) << c.Scope << " " << c.Client;
    EXPECT_EQ(path.ok() ? *path : path.error().message(), c.Want) << c.Scope << " " << c.Client;
  }
}

}  // namespace
}  // namespace pelg::clients
