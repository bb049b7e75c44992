// The SARIF report of a real scan, validated by the SARIF multitool against the
// SARIF 2.1.0 schema and its rules. The tool and the scanned package come from
// the npm registry at pinned versions, installed once for every build; the
// test is skipped when npm or the registry cannot be reached.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "command_support.h"
#include "values/json.h"
#include "npm_package.h"
#include "platform/child_process.h"
#include "platform/files.h"

namespace pelg::commands {
namespace {

using cli::testing::CommandTest;
using cli::testing::Outcome;
using cli::testing::slurp;

constexpr const char* kMultitool = "@microsoft/sarif-multitool-linux@5.7.0";
constexpr const char* kScanned = "joi@17.11.0";

// The multitool's folder and the scanned package's, installed once (npm_package.h).
Result<std::vector<std::string>> installTools() {
  test_support::NpmInstall how;
  // Its install script would only make the program executable; no script of the package is run.
  how.IgnoreScripts = true;
  how.Finish = [](const std::string& folder) -> std::string {
    std::string tool = folder + "/node_modules/@microsoft/sarif-multitool-linux/Sarif.Multitool";
    return files::chmod(tool, 0755) ? "" : "cannot make " + tool + " executable";
  };
  auto multitool = test_support::npmPackage(kMultitool, how);
  if (!multitool) return multitool.error();
  test_support::NpmInstall noScripts;
  noScripts.IgnoreScripts = true;
  auto scanned = test_support::npmPackage(kScanned, noScripts);
  if (!scanned) return scanned.error();
  return std::vector<std::string>{*multitool, *scanned};
}

class AnalyzeSARIFTest : public CommandTest {};

TEST_F(AnalyzeSARIFTest, ARealScanValidates) {
  auto tools = installTools();
  if (!tools) GTEST_SKIP() << tools.error().message();
  const std::string& multitool = (*tools)[0];

  // A small project of our own beside the package: a drifting concept, a covered
  // name and file names that need percent-encoding in URIs.
  dir_.write("pelg.yaml", "pelg: 1\n");
  cli::testing::writeRuleset(dir_);
  dir_.write("app/src/Order.java", "public class Order {\n  @Max(50)\n  private int quantity;\n}\n");
  dir_.write("app/web/order form ü.ts", "if (order.quantity > 100) { throw new ValidationError('x'); }\n");
  dir_.write("app/web/100%.tsx", "{user.age >= 18 && <Adult/>}\n");
  std::string joi = files::join((*tools)[1], "node_modules/joi/lib");

  Outcome r = cli::testing::run({"-C", dir_.path(), "analyze", "app", joi, "--format", "sarif", "-o", "report.sarif"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::string report = dir_ / "report.sarif";
  auto sarif = ParseJSON(slurp(report));
  ASSERT_TRUE(sarif.ok());
  const Object& run = (*sarif->asObject().Get("runs")->asList())[0].asObject();
  size_t results = run.list("results")->size();
  EXPECT_GT(results, 10u);
  bool drift = false;
  for (const Value& v : *run.list("results")) drift = drift || v.asObject().str("level") == "warning";
  EXPECT_TRUE(drift);

  std::string log = dir_ / "validation.sarif";
  auto done = process::run(multitool + "/node_modules/@microsoft/sarif-multitool-linux/Sarif.Multitool",
                           {"validate", report, "--output", log});
  ASSERT_TRUE(done.ok()) << done.error().message();
  ASSERT_EQ(done->Status, 0) << done->Out << done->Err;
  auto validation = ParseJSON(slurp(log));
  ASSERT_TRUE(validation.ok()) << slurp(log);
  for (const Value& run : *validation->asObject().list("runs")) {
    for (const Value& result : *run.asObject().list("results")) {
      const Object& o = result.asObject();
      std::string level = o.str("level").empty() ? "warning" : o.str("level");
      EXPECT_TRUE(level == "note" || level == "none") << writeJSON(result);
    }
  }
}

}  // namespace
}  // namespace pelg::commands
