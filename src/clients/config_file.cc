/*
 * Maps a client and scope to a configuration path (locate), then turns that file's bytes into a
 * planned Target through mergeTOML or mergeJSON (planTarget), and only then writes it
 * (writeTarget). The Target carries Before and After between these steps, so nothing touches disk
 * until writeTarget, and only when After differs. entryProgram and entryVariables read an existing
 * entry back out of the same text. homeDirectory and codexHome supply locate's home arguments from
 * the environment.
 */
#include "clients/config_file.h"

#include "clients/config_merge.h"
#include "platform/account_home.h"
#include "platform/atomic_write.h"
#include "platform/env_settings.h"
#include "platform/files.h"
#include "platform/quote.h"

namespace pelg::clients {

namespace {

// The "/"-separated relative path of the table in the platform's form, joined to the directory.
std::string under(const std::string& directory, const std::string& relative) {
#ifdef _WIN32
  // Table paths are written with "/"; on Windows each becomes "\\" before joining.
  std::string native = relative;
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  return files::join(directory, native);
#else
  return files::join(directory, relative);
#endif
}

// CR LF for every line end, LF ones included, as the file had them.
std::string crlf(std::string_view text) {
  std::string out;
  // Reserves about one extra byte per 16 for added carriage returns; more than that only
  // reallocates.
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    // The CR of an existing CR LF is skipped and re-added with its LF, so "a\r\nb" and "a\nb" both
    // give "a\r\nb" with no doubled CR; a lone CR is copied as is.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') out += '\r';
    out += text[i];
  }
  return out;
}

// OpenCode reads its configuration from "opencode.jsonc" where that stands beside (or in place
// of) "opencode.json": its entry is written, and looked for, in the file the tool reads.
std::string readFile(const Client& client, std::string path) {
  // Only for opencode and a path ending in ".json": for example "opencode.json" becomes
  // "opencode.jsonc" when that exists beside it.
  if (client.Name != "opencode" || !path.ends_with(".json")) return path;
  if (std::string commented = path + "c"; files::lstat(commented).ok()) return commented;
  return path;
}

}  // namespace

Result<std::string> locate(std::string_view scope, const std::string& root, const std::string& home,
                           const std::string& codexHome, const Client& client) {
  if (scope == "project") {
    if (client.Project.empty()) return Error(client.Title + " has no project configuration; use --scope user");
    return readFile(client, under(root, client.Project));
  }
  if (scope == "user") {
    if (client.User.empty()) {
      return Error(client.Title + " has no user configuration file pelg can write; use --scope project");
    }
    // CODEX_HOME overrides the User column, so this path needs no known home directory.
    if (client.Name == "codex" && !codexHome.empty()) return files::join(codexHome, "config.toml");
    // A relative file would land in whatever directory the command runs in.
    if (home.empty()) return Error("the home directory is not known (set HOME)");
    return readFile(client, under(home, client.User));
  }
  if (scope == "local") {
    return Error("the local scope exists only through the tool's own command (" + client.CLI + " mcp add -s local)");
  }
  return Error("scope is project or user, not " + quote(scope));
}

Result<Target> planTarget(const std::string& path, std::string_view scope, bool force, const Client& client,
                    const Server& server, int64_t readLimit) {
  Target target;
  target.Client = client;
  target.Path = path;
  target.Scope = std::string(scope);
  // A missing file leaves Before empty, which the merge treats as a new file; any other read error
  // stops the plan.
  auto bytes = files::readFile(path, readLimit);
  if (bytes) {
    target.Before = std::move(*bytes);
  } else if (!files::isNotExist(bytes.error())) {
    return bytes.error();
  }
  // mergeTOML needs only the key, while mergeJSON takes the whole client for its reader's features
  // (comments, trailing commas, byte-order mark).
  auto merged = client.Format == "toml" ? mergeTOML(target.Before, client.Key, force, server)
                                        : mergeJSON(target.Before, force, client, server);
  if (!merged) return Error::wrap(path + ": ", merged.error());
  target.After = std::move(merged->After);
  target.Exists = merged->Exists;
  target.Same = merged->Same;
  // When an entry differs but force is off, the merge returns Before unchanged, so Changed is
  // false and writeTarget writes nothing.
  target.Changed = target.After != target.Before;
  return target;
}

Status writeTarget(const Target& target, const std::string& root) {
  if (!target.Changed) return Status();
  // A single CR LF anywhere converts every line end of After. A new file (empty Before) gets LF
  // ends.
  const bool windowsLineEnds = target.Before.find("\r\n") != std::string::npos;
  const std::string text = windowsLineEnds ? crlf(target.After) : target.After;
  // A project's file is never written through a link; an existing file keeps its mode.
  if (target.Scope == "project") return files::saveProjectFile(root, target.Path, text, 0644, true);
  // User-scope parent directories are created first, since a file like ".config/zed/settings.json"
  // may have none yet.
  if (Status made = files::mkdirAll(files::dir(target.Path), 0755); !made) return made;
  // Through a link its file is replaced.
  return files::saveFile(target.Path, text, 0644);
}

std::optional<std::string> entryProgram(std::string_view text, const Client& client, std::string_view name) {
  // For codex the table path is {Key, name}, for example mcp_servers then the server's name, and
  // its "command" is read.
  if (client.Format == "toml") return tomlText(text, {client.Key, std::string(name)}, "command");
  auto found = jsonEntry(text, client, name);
  if (!found) return std::nullopt;
  return entryProgram(*found);
}

std::optional<std::string> entryProgram(const Value& entry) {
  if (!entry.isObject()) return std::nullopt;
  const Value* command = entry.asObject().Get("command");
  if (command == nullptr) return std::nullopt;
  if (command->isString()) return command->asString();
  // A list command yields its first word: ["node", "server.js"] gives "node".
  if (command->isList() && !command->asList()->empty() && command->asList()->front().isString()) {
    return command->asList()->front().asString();
  }
  return std::nullopt;
}

std::vector<std::string> entryVariables(std::string_view text, const Client& client, std::string_view name) {
  if (client.Format == "toml") {
    auto variable = tomlText(text, {client.Key, std::string(name)}, "bearer_token_env_var");
    // An empty bearer_token_env_var counts as none.
    if (!variable || variable->empty()) return {};
    return {*variable};
  }
  auto found = jsonEntry(text, client, name);
  if (!found) return {};
  return entryVariables(*found, client);
}

std::string homeDirectory() {
  // An empty HOME is treated as unset and falls through to the account's entry.
  if (std::string home = envText("HOME"); !home.empty()) return home;
  return accountHome().value_or("");
}

// An empty or unset CODEX_HOME gives "", which makes locate use the file under the home directory.
std::string codexHome() { return envText("CODEX_HOME"); }

}  // namespace pelg::clients
