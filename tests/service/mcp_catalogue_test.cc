/*
 * Checks the tool catalogue as a whole. It expects fifteen records, each with a unique name, a
 * title, a description, a handler and an object input schema, and each found again by toolRecord
 * at the same address. Eight take files and four are local only. It then checks a few tools by
 * name, and an unknown name gives null.
 */
#include "service/mcp_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pelg::service {
namespace {

TEST(ToolRecordsTest, HostedAndLocalOnlyToolsHaveTitlesAndDoNotOverlap) {
  EXPECT_EQ(toolRecords().size(), 15u);
  std::set<std::string> names;
  size_t withFiles = 0, localOnly = 0;
  for (const ToolRecord& record : toolRecords()) {
    EXPECT_TRUE(names.insert(record.Name).second) << record.Name;
    EXPECT_STRNE(record.Title, "") << record.Name;
    EXPECT_STRNE(record.Description, "") << record.Name;
    EXPECT_NE(record.Handler, nullptr) << record.Name;
    EXPECT_TRUE(record.InputSchema().isObject()) << record.Name;
    withFiles += record.Hosted == Hosting::Files || record.Hosted == Hosting::OptionalFiles;
    localOnly += record.Hosted == Hosting::LocalOnly;
    EXPECT_EQ(toolRecord(record.Name), &record) << record.Name;
  }
  EXPECT_EQ(withFiles, 8u);
  EXPECT_EQ(localOnly, 4u);
  ASSERT_NE(toolRecord("evaluate_rules"), nullptr);
  EXPECT_STREQ(toolRecord("evaluate_rules")->Title, "Evaluate rules (dry run)");
  ASSERT_NE(toolRecord("propose_ruleset"), nullptr);
  EXPECT_EQ(toolRecord("propose_ruleset")->Hosted, Hosting::LocalOnly);
  EXPECT_EQ(toolRecord("no_such_tool"), nullptr);
}

}  // namespace
}  // namespace pelg::service
