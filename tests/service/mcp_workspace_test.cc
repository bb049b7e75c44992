#include "service/mcp_workspace.h"

#include <gtest/gtest.h>

namespace pelg::service {
namespace {

TEST(WorkspacePatternTest, MatchesAtTheStartOnly) {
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
  for (const Case& c : cases) EXPECT_EQ(RE2::PartialMatch(c.Text, workspacePattern()), c.Matches) << c.Text;
}

}  // namespace
}  // namespace pelg::service
