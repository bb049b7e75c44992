// mcp install <client>...: registers the MCP server with AI coding tools,
// through the tool's own command where it has one installed, else by merging
// an entry into its configuration file, or with --print by showing what to add.

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "clients/client_table.h"
#include "clients/config_file.h"
#include "clients/server.h"
#include "clients/tool_approval.h"
#include "clients/tool_registries.h"
#include "platform/atomic_write.h"
#include "platform/child_process.h"
#include "platform/env_settings.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "platform/url.h"
#include "project/command_options.h"
#include "project/config.h"
#include "project/output.h"
#include "project/program_version.h"
#include "project/shell_join.h"
#include "project/split_list.h"
#include "setup/mcp_install.h"
#include "setup/setup_commands.h"
#include "values/json.h"

namespace pelg::setup {

namespace {

using clients::Server;

// A tool's own command gets this long to register a server; it never waits for input.
constexpr std::chrono::seconds kClientTimeout{60};
constexpr const char* kExampleURL = "https://rules.example.com/mcp";

// One outcome line: the client's name in nine columns, the outcome word in ten.
std::string outcome(const clients::Client& client, const std::string& word, const std::string& rest) {
  return padded(client.Name, 9) + " " + padded(word, 10) + " " + rest + "\n";
}

void printUsage(const project::Invocation& invocation) {
  project::showUsage(invocation, "mcp install",
                     "<" + joined(clients::clientNames(), "|") +
                         "|all>... [--scope project|user] [--print] [--file] [--command npx|binary] [--name <name>] "
                         "[--url <url> [--token-env <name>]] [--force]");
}

int wrongUse(const project::Invocation& invocation, const std::string& message) {
  return project::complain(invocation, "mcp install", message, 2);
}

// An absolute http or https URL with a host. Blanks and control characters are
// refused too: the URL is written into files and handed to other programs.
bool httpURL(std::string_view url) {
  for (char c : url) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return false;
  }
  std::optional<URLParts> parts = urlParts(url);
  if (!parts) return false;
  if (!asciiCaseEqual(parts->Scheme, "http") && !asciiCaseEqual(parts->Scheme, "https")) return false;
  return !parts->Host.empty();
}

// A name a shell can give an environment variable: a letter or "_", then letters, digits, "_".
bool environmentName(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The default server: the npm package of this very version, started by npx
// (through the command interpreter on Windows, where npx is a script).
Server npxServer(const std::string& name) {
  std::string package = "@pellagon/cli@" + project::engineVersion();
#ifdef _WIN32
  return Server{name, "cmd", {"/c", "npx", "-y", package, "mcp"}, "", ""};
#else
  return Server{name, "npx", {"-y", package, "mcp"}, "", ""};
#endif
}

// A run of the tool's program: how it ended and what it printed (read on failure too).
struct ClientRun {
  Status Ended;
  std::string Output;
};

// The line's program (found at program) with the line's other words, its output and errors read together.
ClientRun runTool(const std::string& program, const std::vector<std::string>& line, const std::string& root) {
  process::RunOptions options;
  options.Dir = root;
  options.Timeout = kClientTimeout;
  options.ErrorsInOutput = true;
  auto finished = process::run(program, std::vector<std::string>(line.begin() + 1, line.end()), options);
  if (!finished) return {finished.error(), ""};
  return {finished->outcome(), finished->Out};
}

std::string keptRegistration(const clients::Client& client, const std::string& name) {
  return outcome(client, "kept", client.Title + " already has a " + quote(name) + " server; --force replaces it");
}

// A tool whose own command overwrites a registration of the same name, where the
// others answer "already exists" and so leave the choice to --force.
bool overwritesSilently(const clients::Client& client) { return client.Name == "codex"; }

// The entry of the server's name in the client's file for the scope (for such a tool, the
// user file its command writes), compared with the one it would write. A file that cannot
// be judged (unreadable, the entry written inline) is an error: the command would replace
// what cannot be compared.
struct ScopeEntry {
  std::string File;
  bool Exists = false;
  bool Same = false;
};

Result<ScopeEntry> scopeEntry(const clients::Client& client, const Server& server, const std::string& scope,
                              const std::string& root, const std::string& home, int64_t readLimit) {
  auto file = clients::locate(scope, root, home, clients::codexHome(), client);
  if (!file) return file.error();
  auto target = clients::planTarget(*file, scope, false, client, server, readLimit);
  if (!target) return target.error();
  return ScopeEntry{*file, target->Exists, target->Same};
}

// Where Claude Code's own command keeps the scope's servers, when that already holds the
// server's entry as the command would write it: the project's file, or the tool's registry
// for the user and local scopes. Such a registration is unchanged, where the command
// would answer that it exists.
std::optional<std::string> sameRegistration(const clients::Client& client, const Server& server,
                                            const std::string& scope, const std::string& root, const std::string& home,
                                            int64_t readLimit) {
  if (client.Name != "claude") return std::nullopt;
  if (scope == "project") {
    auto present = scopeEntry(client, server, scope, root, home, readLimit);
    if (present && present->Same) return present->File;
    return std::nullopt;
  }
  const Value wanted = clients::entry(server, client);
  for (const clients::ToolRegistry& registry :
       clients::toolRegistries(client, root, home, envText("CLAUDE_CONFIG_DIR"))) {
    if (registry.Scope != scope) continue;
    auto text = files::readFile(registry.Path, readLimit);
    if (!text) continue;
    auto file = ParseJSON(*text);
    if (!file) continue;
    auto present = clients::registryServer(*file, registry, server.Name);
    if (present && clients::sameEntry(*present, wanted, client)) return registry.Path;
  }
  return std::nullopt;
}

// Registers through the tool's own command; false when the caller must write the file instead.
// The success is reported as added, or as replaced with replacing or when the tool's old
// registration was removed for it, followed by the note that note gives then.
bool runClientCLI(const project::Invocation& invocation, const std::string& program,
                  const std::vector<std::string>& line, const std::string& name, const std::string& scope, bool force,
                  const clients::Client& client, const std::string& root, const std::function<std::string()>& note,
                  bool replacing = false) {
  ClientRun run = runTool(program, line, root);
  if (!run.Ended && asciiLower(run.Output).find("already exists") != std::string::npos) {
    if (!force) {
      *invocation.Out << keptRegistration(client, name);
      return true;
    }
    std::vector<std::string> removal{line.front(), "mcp", "remove"};
    if (client.Name == "claude") {
      removal.push_back("-s");
      removal.push_back(scope);
    }
    removal.push_back(name);
    if (runTool(program, removal, root).Ended) {
      run = runTool(program, line, root);
      replacing = true;
    }
  }
  if (!run.Ended) {
    // The program's output is another's text: it reaches the terminal escaped, as every diagnostic does.
    project::writeErrorLine(invocation, padded(client.Name, 9) + " '" + project::shellJoin(line) + "' failed (" +
                                            run.Ended.error().message() + "): " + std::string(trimBlanks(run.Output)) +
                                            "; writing the file instead");
    return false;
  }
  *invocation.Out << outcome(client, replacing ? "replaced" : "added",
                             "with '" + project::shellJoin(line) + "'" + note());
  return true;
}

// While the tool waits for its user's approval before it starts the server from the file
// (whose text is given), what it waits for and how to give it; else "".
std::string approvalNote(const clients::Client& client, const std::string& scope, std::string_view fileText,
                         const std::string& name, const std::string& root, int64_t readLimit) {
  auto approval = clients::approvalNeeded(client, scope, fileText, name, root, clients::toolHomes(), readLimit);
  return approval ? "; " + approval->Missing + ": " + approval->Step : "";
}

// approvalNote of the file as it now stands.
std::string approvalNoteOf(const clients::Client& client, const std::string& scope, const std::string& file,
                           const std::string& name, const std::string& root, int64_t readLimit) {
  auto text = files::readFile(file, readLimit);
  return approvalNote(client, scope, text ? *text : std::string(), name, root, readLimit);
}

struct Choices {
  std::string Scope;
  bool Print = false;
  bool File = false;
  bool Force = false;
};

// One client's registration; false when it failed.
bool install(const project::Invocation& invocation, const clients::Client& client, const Server& server,
             const Choices& choices, const std::string& root, const std::string& home) {
  if (clients::sseEndpoint(server.URL) && clients::supportsURL(client) && !clients::takesSSE(client)) {
    const std::string streamable = clients::streamableURL(server.URL);
    *invocation.Err << outcome(client, "skipped",
                               client.Name == "codex"
                                   ? client.Title + " speaks only Streamable HTTP, not HTTP+SSE; register " +
                                         streamable + " instead"
                                   : "pelg does not know how " + client.Title +
                                         " takes an HTTP+SSE endpoint; register " + streamable + " instead");
    return false;
  }
  if (server.remote() && !clients::supportsURL(client)) {
    *invocation.Err << outcome(
        client, "skipped",
        "pelg does not know how " + client.Title + " takes a URL; add " + server.URL + " in its settings");
    return false;
  }
  // The token itself is never written into a file: a tool that cannot read it from the
  // environment is left to the user.
  if (!server.TokenEnv.empty() && !clients::readsTokenFromEnvironment(client)) {
    *invocation.Err << outcome(client, "skipped",
                               "pelg does not know how " + client.Title + " reads a token from the environment; add " +
                                   server.URL + " with the header \"Authorization: Bearer <token>\" in its settings");
    return false;
  }
  const std::string scope = choices.Scope.empty() ? clients::defaultScope(client) : choices.Scope;
  const std::optional<std::vector<std::string>> line = clients::cliArgs(scope, client, server);
  if (line && !choices.Print && !choices.File && (client.Name == "claude" || client.Name == "codex")) {
    if (auto program = process::findProgram(line->front())) {
      // The tool's own command writes the project's file through whatever link stands
      // there, so a link that leads out of the project is refused before it runs.
      if (scope == "project") {
        if (auto projectFile = clients::locate(scope, root, home, "", client); projectFile) {
          if (Status within = files::checkLinksWithin(root, *projectFile); !within) {
            project::writeErrorLine(invocation, client.Name + ": " + within.error().message());
            return false;
          }
        }
      }
      bool replacing = false;
      std::string projectFile;
      if (auto located = clients::locate(scope, root, home, "", client); located && scope == "project") {
        projectFile = *located;
      }
      auto note = [&] { return approvalNoteOf(client, scope, projectFile, server.Name, root, invocation.ReadLimit); };
      if (auto same = sameRegistration(client, server, scope, root, home, invocation.ReadLimit)) {
        *invocation.Out << outcome(client, "unchanged", *same + note());
        return true;
      }
      if (overwritesSilently(client)) {
        auto present = scopeEntry(client, server, "user", root, home, invocation.ReadLimit);
        if (present && present->Same) {
          *invocation.Out << outcome(client, "unchanged", present->File);
          return true;
        }
        // --force lets the command replace what could not be compared, or what differs.
        if (!choices.Force) {
          if (!present) {
            project::writeErrorLine(invocation, client.Name + ": " + present.error().message());
            return false;
          }
          if (present->Exists) {
            *invocation.Out << keptRegistration(client, server.Name);
            return true;
          }
        }
        replacing = present && present->Exists;
      }
      if (runClientCLI(invocation, *program, *line, server.Name, scope, choices.Force, client, root, note, replacing))
        return true;
    }
  }

  auto file = clients::locate(scope, root, home, clients::codexHome(), client);
  if (!file && (!line || !choices.Print)) {
    project::writeErrorLine(invocation, client.Name + ": " + file.error().message());
    return false;
  }

  if (choices.Print) {
    if (file) {
      auto snippet = clients::snippet(server, client);
      if (!snippet) {
        project::writeErrorLine(invocation, client.Name + ": " + snippet.error().message());
        return false;
      }
      *invocation.Out << "# " << client.Title << " (" << scope << " scope): add to " << *file << "\n" << *snippet;
    }
    // Without a file for the scope the tool's command is the one way, under the same heading.
    if (line) {
      *invocation.Out << (file ? std::string("# or run:") : "# " + client.Title + " (" + scope + " scope): run") << "\n"
                      << project::shellJoin(*line) << "\n";
    }
    *invocation.Out << "\n";
    return true;
  }

  auto target = clients::planTarget(*file, scope, choices.Force, client, server, invocation.ReadLimit);
  if (!target) {
    project::writeErrorLine(invocation, client.Name + ": " + target.error().message());
    return false;
  }
  if (target->Same) {
    *invocation.Out << outcome(client, "unchanged",
                               *file + approvalNote(client, scope, target->After, server.Name, root, invocation.ReadLimit));
    return true;
  }
  if (!target->Exists || target->Changed) {
    const std::string note = approvalNote(client, scope, target->After, server.Name, root, invocation.ReadLimit);
    if (Status written = clients::writeTarget(*target, root); !written) {
      project::writeErrorLine(invocation, client.Name + ": " + written.error().message());
      return false;
    }
    *invocation.Out << outcome(client, target->Exists ? "replaced" : "added", *file + note);
    return true;
  }
  *invocation.Out << outcome(client, "kept",
                             *file + " has a different " + quote(server.Name) + " entry; --force replaces it");
  return true;
}

}  // namespace

Status checkMcpInstall(const project::Invocation& invocation, const std::string& root,
                       const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const clients::Client* client = clients::findClient(name);
    if (client == nullptr) continue;
    const std::string scope = clients::defaultScope(*client);
    if (scope != "project") continue;
    auto file = clients::locate(scope, root, "", "", *client);
    if (!file) continue;
    auto refusal = [&](const Error& error) { return Error(client->Name + ": " + error.message()); };
    if (Status links = files::checkLinksWithin(root, *file); !links) return refusal(links.error());
    if (auto entry = files::lstat(*file); entry && entry->Type == files::FileType::Directory) {
      return Error(client->Name + ": " + quote(client->Project) +
                   " is a folder, not a file; move it away, then run again");
    }
    if (Status kind = files::checkProjectFileKind(*file); !kind) return refusal(kind.error());
    auto target = clients::planTarget(*file, scope, false, *client, npxServer("pellagon"), invocation.ReadLimit);
    if (!target) return refusal(target.error());
  }
  return Status();
}

int mcpInstall(const project::Invocation& invocation, const project::Words& words) {
  auto parsed = project::optionsOf("mcp install").parse(words);
  if (!parsed) {
    project::writeDiagnostic(invocation, "mcp install", parsed.error().message());
    printUsage(invocation);
    return 2;
  }
  if (parsed->Positionals.empty()) {
    printUsage(invocation);
    return 2;
  }

  // Everything the words can get wrong is found before any client is touched; the
  // scope is not among them, since each client answers for the scopes it has.
  const std::vector<std::string> names = clients::clientNames();
  std::vector<const clients::Client*> chosen;
  for (const std::string& word : parsed->Positionals) {
    for (const std::string& name : project::splitList(word, names)) {
      const clients::Client* client = clients::findClient(name);
      if (client == nullptr) {
        return wrongUse(invocation, "unknown client " + quote(name) + " (" + joined(names, ", ") + ", all)");
      }
      chosen.push_back(client);
    }
  }
  Choices choices;
  choices.Scope = parsed->get("scope");
  choices.Print = parsed->has("--print");
  choices.File = parsed->has("--file");
  choices.Force = parsed->has("--force");
  const std::string name = parsed->get("name").empty() ? "pellagon" : parsed->get("name");
  if (!clients::validServerName(name)) {
    return wrongUse(invocation, "--name takes letters, digits, '_' and '-', not " + quote(name));
  }
  const std::string url = parsed->get("url");
  const std::string command = parsed->get("command");
  const std::string tokenEnv = parsed->get("token-env");
  if (!tokenEnv.empty() && url.empty()) return wrongUse(invocation, "--token-env goes with --url");
  if (!tokenEnv.empty() && !environmentName(tokenEnv)) {
    return wrongUse(invocation,
                    "--token-env names an environment variable (letters, digits and '_'), not " + quote(tokenEnv));
  }
  Server server;
  if (!url.empty()) {
    if (!httpURL(url))
      return wrongUse(invocation, std::string("--url must be an http or https URL, e.g. ") + kExampleURL);
    if (!command.empty()) return wrongUse(invocation, "--url and --command exclude each other");
    server = Server{name, "", {}, url, tokenEnv};
  } else if (command.empty() || command == "npx") {
    server = npxServer(name);
  } else if (command == "binary") {
    auto executable = process::executablePath();
    if (!executable) return project::fail(invocation, executable.error());
    server = Server{name, *executable, {"mcp"}, "", ""};
  } else {
    return wrongUse(invocation, "--command is npx or binary");
  }

  auto root = project::projectRoot(invocation);
  if (!root) return project::fail(invocation, root.error());
  const std::string home = clients::homeDirectory();

  bool failed = false;
  for (const clients::Client* client : chosen) {
    if (!install(invocation, *client, server, choices, *root, home)) failed = true;
  }
  return failed ? 1 : 0;
}

}  // namespace pelg::setup
