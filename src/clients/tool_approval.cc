/*
 * Decides whether codex, Claude Code or Gemini CLI will still wait on a trust or approval it
 * records elsewhere before starting a server. When one is still missing, it builds a message
 * saying what is missing and the step the user takes. approvalNeeded dispatches by client name and
 * scope to one checker per tool. Each checker reads the tool's own files within readLimit bytes
 * and returns nothing as soon as a record shows the approval given. The project root is matched as
 * given and with links resolved, and for codex and Claude also as its git work tree top.
 */
#include "clients/tool_approval.h"

#include <algorithm>

#include "clients/config_file.h"
#include "clients/config_merge.h"
#include "platform/env_settings.h"
#include "platform/files.h"
#include "platform/git_work_tree.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "values/json.h"

namespace pelg::clients {

namespace {

// The other servers an approval would start too, named in a message.
constexpr size_t kServersNamed = 5;

// Root as given and with its links resolved, each once.
std::vector<std::string> rootForms(const std::string& root) {
  std::vector<std::string> forms{root};
  // The resolved form is added only when realPath succeeds and differs: a root /w/link that
  // resolves to /w/real gives {"/w/link", "/w/real"}, and a root without links gives just {root}.
  if (auto resolved = files::realPath(root); resolved && *resolved != root) forms.push_back(*resolved);
  return forms;
}

// The file's text within the limit, or nothing.
std::optional<std::string> readText(const std::string& path, int64_t readLimit) {
  auto text = files::readFile(path, readLimit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

void addOnce(std::vector<std::string>& paths, const std::string& path) {
  // Empty paths and repeats are dropped, and first-seen order is kept; a linear search is used.
  if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
}

// The names other than the server's, quoted, at most kServersNamed of them: "" when none.
std::string otherServers(const std::vector<std::string>& names, std::string_view name) {
  std::vector<std::string> shown;
  size_t others = 0;
  for (const std::string& other : names) {
    if (other == name) continue;
    // Every other name is counted, but only the first kServersNamed are quoted.
    if (++others <= kServersNamed) shown.push_back(quote(other));
  }
  // Returning "" lets callers leave out the whole clause when the file holds no other server.
  if (others == 0) return "";
  std::string list = joined(shown, ", ");
  // Seven other names give five quoted ones followed by " and 2 more".
  if (others > shown.size()) list += " and " + std::to_string(others - shown.size()) + " more";
  return list;
}

std::optional<Approval> codexApproval(std::string_view fileText, std::string_view name, const std::string& root,
                                      const ToolHomes& homes, int64_t readLimit) {
  auto config = locate("user", root, homes.Home, homes.CodexHome, *findClient("codex"));
  // Without a located user config there is no file to name in the step, so nothing is reported.
  if (!config) return std::nullopt;
  auto text = readText(*config, readLimit);
  // An unreadable config falls through and reports the trust as missing.
  if (text && codexTrusts(*text, root)) return std::nullopt;
  // Codex records a trust given in a repository's sub-folder for the repository.
  std::string trusted = root;
  // Inside a git work tree, the step names the tree's top rather than the sub-folder.
  if (auto tree = git::findWorkTree(root)) trusted = tree->Top;
  Approval approval;
  approval.Missing = "codex reads it only once the project is trusted";
  // Trusting the project lets codex start every server under the file's mcp_servers tables, so
  // those other tables are named in the message.
  if (std::string others = otherServers(tomlTables(fileText, "mcp_servers"), name); !others.empty()) {
    approval.Missing += ", which also lets it start the file's other servers (" + others + ")";
  }
  approval.Step = "start codex in " + root + " and trust it, or set trust_level = \"trusted\" under [projects." +
                  tomlString(trusted) + "] in " + *config;
  return approval;
}

// Whether a list member of the object holds the text.
bool lists(const Object& object, std::string_view member, std::string_view text) {
  const Value* list = object.Get(member);
  // An absent or non-list member lists nothing; non-string items are skipped.
  if (list == nullptr || !list->isList()) return false;
  for (const Value& item : *list->asList()) {
    if (item.isString() && item.asString() == text) return true;
  }
  return false;
}

// Claude Code asks before it starts a server of a project's .mcp.json, and records the answer
// in its settings: the user's, and, once the folder is trusted, the project's own
// (.claude/settings.json, .claude/settings.local.json) and its entry in the tool's file.
std::optional<Approval> claudeApproval(std::string_view name, const std::string& root, const ToolHomes& homes,
                                       int64_t readLimit) {
  // .claude.json lives in CLAUDE_CONFIG_DIR when set, else in home; with neither, nothing can be
  // checked.
  const std::string configDir = !homes.ClaudeConfigDir.empty() ? homes.ClaudeConfigDir : homes.Home;
  if (configDir.empty()) return std::nullopt;
  std::vector<std::string> projects = rootForms(root);
  // projects ends up as root, its resolved form and its work tree top, each once; entries in the
  // state file may be keyed by any of them.
  if (auto tree = git::findWorkTree(root)) addOnce(projects, tree->Top);

  // Each object that may hold an answer, with the file it is in.
  std::vector<std::pair<std::string, Value>> answers;
  // Unlike configDir, the user's settings.json falls back to home/.claude, not home itself.
  const std::string settingsDir = !homes.ClaudeConfigDir.empty() ? homes.ClaudeConfigDir : files::join(homes.Home, ".claude");
  auto take = [&](const std::string& path) {
    auto text = readText(path, readLimit);
    if (!text) return;
    auto parsed = ParseJSON(*text);
    // Only files that read and parse to a JSON object are kept, so the loop below can call
    // asObject on every answer.
    if (parsed && parsed->isObject()) answers.emplace_back(path, std::move(*parsed));
  };
  // The user's settings count whether or not the folder is trusted.
  take(files::join(settingsDir, "settings.json"));
  // The project's own records count only once the folder is trusted.
  bool trusted = false;
  const std::string stateFile = files::join(configDir, ".claude.json");
  std::vector<Value> entries;
  if (auto text = readText(stateFile, readLimit)) {
    auto state = ParseJSON(*text);
    const Value* known = state && state->isObject() ? state->asObject().Get("projects") : nullptr;
    for (const std::string& project : projects) {
      const Value* entry = known != nullptr && known->isObject() ? known->asObject().Get(project) : nullptr;
      if (entry == nullptr || !entry->isObject()) continue;
      const Value* accepted = entry->asObject().Get("hasTrustDialogAccepted");
      // Trust on any one project form is enough; entries for every form are gathered but used only
      // once trust is known.
      trusted = trusted || (accepted != nullptr && accepted->isBool() && accepted->asBool());
      entries.push_back(*entry);
    }
  }
  if (trusted) {
    // Each entry is tagged with the state file's path so a message can point at it.
    for (Value& entry : entries) answers.emplace_back(stateFile, std::move(entry));
    for (const std::string& project : projects) {
      take(files::join(project, ".claude/settings.json"));
      take(files::join(project, ".claude/settings.local.json"));
    }
  }
  bool enabled = false;
  // Answers run user settings, then state entries, then project settings; a disabled listing in
  // any of them returns at once, even if an earlier answer enabled the server.
  for (const auto& [path, answer] : answers) {
    const Object& object = answer.asObject();
    if (lists(object, "disabledMcpjsonServers", name)) {
      return Approval{"Claude Code does not start it: " + quote(name) + " is among the disabled servers of " + path,
                      "remove " + quote(name) + " from disabledMcpjsonServers in " + path};
    }
    const Value* all = object.Get("enableAllProjectMcpServers");
    // A name in enabledMcpjsonServers or enableAllProjectMcpServers set to true in any answer
    // approves the server.
    enabled = enabled || lists(object, "enabledMcpjsonServers", name) || (all != nullptr && all->isBool() && all->asBool());
  }
  if (enabled) return std::nullopt;
  // When no answer enables the server, Claude Code will ask first.
  return Approval{"Claude Code starts it only once it is approved in " + root,
                  "start claude in " + root + " and enable " + quote(name) + " when it asks"};
}

// Whether Gemini CLI's record of trusted folders trusts the folder: the entry that names the
// folder or its nearest parent decides (TRUST_PARENT names a folder by one of its children).
bool geminiTrusts(const Value& folders, const std::vector<std::string>& forms) {
  if (!folders.isObject()) return false;
  for (const std::string& folder : forms) {
    size_t nearest = 0;
    bool trusted = false;
    for (const std::string& path : folders.asObject().Keys()) {
      const Value* level = folders.asObject().Get(path);
      if (!level->isString()) continue;
      const std::string& text = level->asString();
      const std::string at = files::clean(text == "TRUST_PARENT" ? files::dir(path) : path);
      // Appending "/" keeps /w/p from holding /w/pq; "/" already ends in a slash.
      const bool holds = folder == at || folder.starts_with(at == "/" ? at : at + "/");
      // A match no longer than the best so far is skipped, so among keys holding the folder the
      // longest decides, and at equal length the first: with "/w" TRUST_FOLDER and "/w/p" at
      // another level, /w/p/q stays untrusted.
      if (!holds || at.size() + 1 <= nearest) continue;
      nearest = at.size() + 1;
      // Any other level string leaves the folder untrusted.
      trusted = text == "TRUST_FOLDER" || text == "TRUST_PARENT";
    }
    // One trusted form of the root is enough.
    if (trusted) return true;
  }
  return false;
}

// Gemini CLI starts no server, the user's or the project's, in a folder it does not trust,
// unless its user settings turn folder trust off.
std::optional<Approval> geminiApproval(std::string_view scope, std::string_view fileText, std::string_view name,
                                       const std::string& root, const ToolHomes& homes, int64_t readLimit) {
  // Gemini's files are found only under home.
  if (homes.Home.empty()) return std::nullopt;
  const Client& gemini = *findClient("gemini");
  if (auto text = readText(files::join(homes.Home, ".gemini/settings.json"), readLimit)) {
    auto settings = jsonDocument(*text, gemini);
    const Value* at = settings ? &*settings : nullptr;
    // This walks security.folderTrust.enabled; a missing or non-object level leaves at null.
    for (const char* member : {"security", "folderTrust", "enabled"}) {
      at = at != nullptr && at->isObject() ? at->asObject().Get(member) : nullptr;
    }
    // Only an explicit false turns the check off; absent or true keeps it.
    if (at != nullptr && at->isBool() && !at->asBool()) return std::nullopt;
  }
  const std::string record = files::join(homes.Home, ".gemini/trustedFolders.json");
  if (auto text = readText(record, readLimit)) {
    auto folders = jsonDocument(*text, gemini);
    if (folders && geminiTrusts(*folders, rootForms(root))) return std::nullopt;
  }
  const std::string projectFile = files::join(root, ".gemini/settings.json");
  std::string others;
  // At project scope fileText is the project's settings itself; at user scope the project's own
  // file is read to name the servers that trusting the folder would also start.
  if (scope == "project") {
    others = otherServers(jsonServerNames(fileText, gemini), name);
  } else if (auto text = readText(projectFile, readLimit)) {
    others = otherServers(jsonServerNames(*text, gemini), name);
  }
  Approval approval;
  approval.Missing = scope == "project" ? "Gemini CLI reads it only once the folder is trusted"
                                        : "Gemini CLI starts no server in " + root + " until the folder is trusted";
  if (!others.empty()) {
    approval.Missing += scope == "project" ? ", which also lets it start the file's other servers (" + others + ")"
                                           : ", which also lets it start the servers of " + projectFile + " (" + others + ")";
  }
  approval.Step = "start gemini in " + root + " and trust the folder, or add " + quote(root) +
                  ": \"TRUST_FOLDER\" to " + record;
  return approval;
}

}  // namespace

ToolHomes toolHomes() { return {homeDirectory(), codexHome(), envText("CLAUDE_CONFIG_DIR")}; }

std::optional<Approval> approvalNeeded(const Client& client, std::string_view scope, std::string_view fileText,
                                       std::string_view name, const std::string& root, const ToolHomes& homes,
                                       int64_t readLimit) {
  // With no project root there is nothing to trust.
  if (root.empty()) return std::nullopt;
  // codex and Claude are checked only at project scope, Gemini at project and user scope; every
  // other pairing waits for nothing.
  if (client.Name == "codex" && scope == "project") return codexApproval(fileText, name, root, homes, readLimit);
  if (client.Name == "claude" && scope == "project") return claudeApproval(name, root, homes, readLimit);
  if (client.Name == "gemini" && (scope == "project" || scope == "user")) {
    return geminiApproval(scope, fileText, name, root, homes, readLimit);
  }
  return std::nullopt;
}

bool codexTrusts(std::string_view codexConfig, const std::string& root) {
  std::vector<std::string> paths;
  for (const std::string& form : rootForms(root)) {
    // For each form, the form, its work tree top and its main repository are added; addOnce skips
    // empty values and repeats.
    addOnce(paths, form);
    if (auto tree = git::findWorkTree(form)) {
      addOnce(paths, tree->Top);
      addOnce(paths, tree->MainRepository);
    }
  }
  for (const std::string& path : paths) {
    // The first path whose projects table holds trust_level "trusted" decides.
    if (tomlText(codexConfig, {"projects", path}, "trust_level") == "trusted") return true;
  }
  return false;
}

}  // namespace pelg::clients
