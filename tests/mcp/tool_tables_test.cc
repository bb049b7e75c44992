/*
 * Checks the tool tables: titles cover every hosted and local-only tool, the two sets don't
 * overlap, and the workspace pattern needs a leading slash or backslash, digits, then another
 * separator.
 */
#include "mcp/tool_tables.h"

#include <gtest/gtest.h>

namespace pelg {
namespace {

TEST(ToolTablesTest, HostedAndLocalOnlyToolsHaveTitlesAndDoNotOverlap) {
  // With 8 hosted and 4 local-only tools, 3 titled tools belong to neither set.
  EXPECT_EQ(toolTitles().size(), 15u);
  EXPECT_EQ(hostedFileTools().size(), 8u);
  EXPECT_EQ(localOnlyTools().size(), 4u);
  for (const std::string& tool : hostedFileTools()) {
    EXPECT_TRUE(toolTitles().contains(tool)) << tool;
    EXPECT_FALSE(localOnlyTools().contains(tool)) << tool;
  }
  for (const std::string& tool : localOnlyTools()) EXPECT_TRUE(toolTitles().contains(tool)) << tool;
  EXPECT_EQ(toolTitles().at("evaluate_rules"), "Evaluate rules (dry run)");
  EXPECT_TRUE(localOnlyTools().contains("propose_ruleset"));
}

TEST(ToolTablesTest, WorkspacePatternMatchesAtTheStartOnly) {
  struct Case {
    const char* Text;
    bool Matches;
  } cases[] = {
      {"/pelg-mcp-123/rules/a.yaml", true},
      {"\\pelg-mcp-9\\rules", true},
      {"/pelg-mcp-12\\x", true},
      {"/pelg-mcp-/x", false},
      {"/pelg-mcp-12x/", false},
      {"pelg-mcp-12/", false},
      {"x/pelg-mcp-12/", false},
      {"/pelg-mcp-12", false},
  };
  // PartialMatch can match anywhere, so the "x/pelg-mcp-12/" case shows the pattern anchors itself
  // at the start.
  for (const Case& c : cases) EXPECT_EQ(RE2::PartialMatch(c.Text, workspacePattern()), c.Matches) << c.Text;
}

}  // namespace
}  // namespace pelg
