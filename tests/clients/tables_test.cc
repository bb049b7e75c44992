/*
 * Checks the fixed tables of agent tools, tool aliases, per-language data and MCP clients: their
 * exact order and size, exact-name lookup, and that every row fills the fields the lookups rely
 * on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/agent_tools.h"
#include "clients/client_table.h"

namespace pelg::clients {
namespace {

// Names come back in table order, and every tool has at least one marker.
TEST(AgentToolsTest, NamesInTableOrder) {
  EXPECT_EQ(agentToolNames(),
            (std::vector<std::string>{"claude", "codex", "copilot", "cursor", "gemini", "kiro", "devin", "junie",
                                      "cline", "opencode", "factory", "amazonq", "tabnine", "muse", "amp", "goose",
                                      "warp", "zed", "kilo", "augment"}));
  for (const AgentTool& tool : agentToolTable()) EXPECT_FALSE(tool.Markers.empty()) << tool.Name;
}

// There are exactly five aliases. No alias is itself a tool name, and each targets a real tool, so
// resolving an alias takes a single step.
TEST(AgentToolsTest, AliasesNameTableTools) {
  EXPECT_EQ(toolAliases().size(), 5u);
  for (const auto& [alias, target] : toolAliases()) {
    EXPECT_EQ(findAgentTool(alias), nullptr) << alias;
    EXPECT_NE(findAgentTool(target), nullptr) << alias;
  }
  EXPECT_EQ(toolAliases().at("vscode"), "copilot");
}

// Lookup is exact and case-sensitive, and the empty name finds nothing.
TEST(AgentToolsTest, FindIsExact) {
  ASSERT_NE(findAgentTool("kiro"), nullptr);
  EXPECT_EQ(findAgentTool("kiro")->Title, "Kiro (IDE and CLI)");
  EXPECT_EQ(findAgentTool("Kiro"), nullptr);
  EXPECT_EQ(findAgentTool(""), nullptr);
}

// The three language tables have exactly the same five keys and no others. "other" is the fallback
// key, mapped to the engine skill.
TEST(AgentToolsTest, LanguageTablesCoverTheFiveKeys) {
  const std::vector<std::string> keys = {"go", "java", "other", "python", "ts"};
  for (const std::string& key : keys) {
    EXPECT_TRUE(languageMarkers().contains(key)) << key;
    EXPECT_TRUE(codeGlobs().contains(key)) << key;
    EXPECT_TRUE(stackSkills().contains(key)) << key;
  }
  EXPECT_EQ(languageMarkers().size(), keys.size());
  EXPECT_EQ(codeGlobs().size(), keys.size());
  EXPECT_EQ(stackSkills().size(), keys.size());
  EXPECT_EQ(stackSkills().at("other"), "pellagon-engine");
  EXPECT_EQ(codeGlobs().at("python"), std::vector<std::string>{"**/*.py"});
}

// Each client row has a json or toml format and at least one of a project or a user path.
TEST(ClientTableTest, NamesInTableOrder) {
  EXPECT_EQ(clientNames(),
            (std::vector<std::string>{"claude", "codex", "cursor", "vscode", "copilot-cli", "gemini", "kiro", "devin",
                                      "windsurf", "junie", "cline", "opencode", "kilo", "factory", "amp", "zed", "warp",
                                      "augment", "amazonq", "muse"}));
  for (const Client& client : clientTable()) {
    EXPECT_TRUE(client.Format == "json" || client.Format == "toml") << client.Name;
    EXPECT_FALSE(client.Project.empty() && client.User.empty()) << client.Name;
  }
}

}  // namespace
}  // namespace pelg::clients
