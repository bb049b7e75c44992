/*
 * Lists the servers objects that Claude Code's own registration command writes in its
 * .claude.json, and reads them back from a parsed file. toolRegistries builds member paths:
 * mcpServers at the top for the user scope, and projects.<root>.mcpServers for the local scope.
 * serversOf walks such a path, and both queries go through it. Callers parse the file, then pass
 * it with a registry from toolRegistries.
 */
#include "clients/tool_registries.h"

#include "values/json.h"
#include "platform/files.h"

namespace pelg::clients {

std::vector<ToolRegistry> toolRegistries(const Client& client, const std::string& root, const std::string& home,
                                         const std::string& claudeConfigDir) {
  std::vector<ToolRegistry> registries;
  // Other clients, or a missing config dir and home, yield an empty list.
  if (client.Name != "claude") return registries;
  std::string file;
  if (!claudeConfigDir.empty()) {
    file = files::join(claudeConfigDir, ".claude.json");
  } else if (!home.empty()) {
    file = files::join(home, ".claude.json");
  } else {
    return registries;
  }
  registries.push_back({"user", file, {"mcpServers"}});
  // Without a root only the user registry applies.
  if (root.empty()) return registries;
  // The tool names a project by the directory it ran in, links resolved.
  registries.push_back({"local", file, {"projects", root, "mcpServers"}});
  if (auto resolved = files::realPath(root); resolved && *resolved != root) {
    registries.push_back({"local", file, {"projects", *resolved, "mcpServers"}});
  }
  return registries;
}

namespace {

// The servers object of the registry in the parsed file, or nullptr.
const Value* serversOf(const Value& file, const ToolRegistry& registry) {
  const Value* at = &file;
  for (const std::string& member : registry.Members) {
    // Any step through a non-object, or a missing member, yields nullptr, and the end must be an
    // object so asObject can be called on it.
    if (!at->isObject()) return nullptr;
    at = at->asObject().Get(member);
    if (at == nullptr) return nullptr;
  }
  return at->isObject() ? at : nullptr;
}

}  // namespace

bool registryHolds(const Value& file, const ToolRegistry& registry, std::string_view text) {
  const Value* servers = serversOf(file, registry);
  if (servers == nullptr) return false;
  // The whole servers object is serialized and searched as text, so a match may fall in any name
  // or entry field; a Marshal failure gives false.
  auto written = Marshal(*servers);
  return written && written->find(text) != std::string::npos;
}

std::optional<Value> registryServer(const Value& file, const ToolRegistry& registry, std::string_view name) {
  const Value* servers = serversOf(file, registry);
  if (servers == nullptr) return std::nullopt;
  const Value* found = servers->asObject().Get(name);
  if (found == nullptr) return std::nullopt;
  return *found;
}

}  // namespace pelg::clients
