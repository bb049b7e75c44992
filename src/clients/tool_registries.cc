#include "clients/tool_registries.h"

#include "values/json.h"
#include "platform/files.h"

namespace pelg::clients {

std::vector<ToolRegistry> toolRegistries(const Client& client, const std::string& root, const std::string& home,
                                         const std::string& claudeConfigDir) {
  std::vector<ToolRegistry> registries;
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
  if (root.empty()) return registries;
  // The tool names a project by the directory it ran in, links resolved.
  registries.push_back({"local", file, {"projects", root, "mcpServers"}});
  if (auto resolved = files::realPath(root); resolved && *resolved != root) {
    registries.push_back({"local", file, {"projects", *resolved, "mcpServers"}});
  }
  return registries;
}

bool registryHolds(std::string_view fileText, const ToolRegistry& registry, std::string_view text) {
  auto parsed = ParseJSON(fileText);
  if (!parsed) return false;
  const Value* at = &*parsed;
  for (const std::string& member : registry.Members) {
    if (!at->isObject()) return false;
    at = at->asObject().Get(member);
    if (at == nullptr) return false;
  }
  if (!at->isObject()) return false;
  auto written = Marshal(*at);
  return written && written->find(text) != std::string::npos;
}

}  // namespace pelg::clients
