#pragma once
// The configuration files of the AI coding tools: where each one is for a scope,
// the change one merge makes to it, and writing that change safely.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/client_table.h"
#include "clients/server.h"
#include "platform/result.h"
#include "values/value.h"

namespace pelg::clients {

/// One planned change of one configuration file, made by planTarget and carried out by writeTarget.
struct Target {
  pelg::clients::Client Client;
  std::string Path;      // the configuration file
  std::string Scope;     // "project" or "user"
  std::string Before;    // the file's bytes as read; empty when it does not exist
  std::string After;     // the bytes to write
  bool Exists = false;   // an entry of the server's name was already there
  bool Same = false;     // and it equals the new entry
  bool Changed = false;  // After differs from Before
};

/// The client's configuration file for the scope ("project" under root, "user"
/// under home, for codex under codexHome when that is set). Errors: a scope the
/// client has no file for, the "local" scope, any other scope, an unknown home. For OpenCode
/// the file is "opencode.jsonc" where that exists, the one the tool reads.
Result<std::string> locate(std::string_view scope, const std::string& root, const std::string& home,
                           const std::string& codexHome, const Client& client);

/// Reads the file within readLimit bytes (a missing one is empty) and merges the
/// server's entry into it; writes nothing. A merge error is given as "<path>: <error>".
Result<Target> planTarget(const std::string& path, std::string_view scope, bool force, const Client& client,
                    const Server& server, int64_t readLimit);

/// Writes a changed target: at the end of any symbolic links, keeping the file's
/// permission bits (0644 for a new file) and its CR LF line ends, by renaming a
/// complete temporary file over it, so the old file stays whole on every failure.
/// A project-scope file is one of the project at root: a symbolic link as its
/// last part or on its way below root is refused and nothing is written
/// (files::saveProjectFile); user-scope files follow their links wherever they lead.
Status writeTarget(const Target& target, const std::string& root);

/// The program that the server's entry in the client's configuration file text starts: its
/// "command", for OpenCode and Kilo the first word of that list, for codex its table's
/// command. None when the text holds no such entry, or one reached by URL.
std::optional<std::string> entryProgram(std::string_view text, const Client& client, std::string_view name);

/// The program that a server's JSON entry starts: its "command" text, or the first word of a
/// "command" list. None for an entry without one (reached by URL) or that is no object.
std::optional<std::string> entryProgram(const Value& entry);

/// The environment variables the server's entry in the client's configuration file text has the
/// client fill in as it reads it: entryVariables of its JSON entry; for codex the variable its
/// table's bearer_token_env_var names. None when the text holds no such entry.
std::vector<std::string> entryVariables(std::string_view text, const Client& client, std::string_view name);

/// The user's home directory: $HOME, else the password database's entry, else "".
std::string homeDirectory();

/// The directory codex keeps its own files in, as locate takes it: $CODEX_HOME, or "" when
/// that is unset or empty, for the one under the home directory.
std::string codexHome();

}  // namespace pelg::clients
