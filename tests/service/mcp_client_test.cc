// The MCP server against the official MCP TypeScript SDK's client: the test
// installs the pinned SDK with npm (once for every build), starts
// `pelg mcp` on a small project through the SDK's standard-stream transport,
// and checks what the client saw. Skipped when npm or its registry cannot be
// reached.

#include <gtest/gtest.h>

#include <chrono>

#include "command_support.h"
#include "npm_package.h"
#include "platform/child_process.h"
#include "values/json.h"

namespace pelg::service {
namespace {

constexpr const char* kSDK = "@modelcontextprotocol/sdk@1.32.2";

TEST(MCPClientTest, TheSDKClientDrivesTheServerOverStandardStreams) {
  auto sdk = test_support::npmPackage(kSDK);
  if (!sdk) GTEST_SKIP() << sdk.error().message();
  // The client script imports the SDK by name from the folder it is written in.
  cli::testing::TempDir scripts;
  ASSERT_TRUE(test_support::linkNodeModules(scripts.path(), *sdk).ok());
  std::string script = scripts.write("mcp_client.mjs", cli::testing::slurp(PELG_FIXTURES "/mcp_client.mjs"));

  cli::testing::TempDir project;
  project.write("pelg.yaml", "pelg: 1\n");
  cli::testing::writeRuleset(project);
  process::RunOptions options;
  options.Dir = project.path();
  options.Timeout = std::chrono::seconds(60);
  options.ErrorsInOutput = true;
  auto client = process::run("node", {script, PELG_BINARY, project.path()}, options);
  ASSERT_TRUE(client.ok()) << client.error().message();
  ASSERT_TRUE(client->ok()) << client->outcome().error().message() << "\n" << client->Out;

  // The last line is the client's summary; anything before it is the server's standard error.
  std::string summary = client->Out;
  while (!summary.empty() && summary.back() == '\n') summary.pop_back();
  summary = summary.substr(summary.rfind('\n') == std::string::npos ? 0 : summary.rfind('\n') + 1);
  Result<Value> seen = ParseJSON(summary);
  ASSERT_TRUE(seen.ok()) << client->Out;
  EXPECT_EQ(writeJSON(*seen),
            R"({"server":{"name":"pellagon","title":"Pellagon","version":"1.0.0-alpha.11","websiteUrl":"https://pellagon.dev"},)"
            R"("capabilities":["completions","logging","prompts","resources","tools"],)"
            R"("tools":["list_rules","evaluate_rules","explain_rule","check","test","compile","manifest","derive","analyze","propose_ruleset","list_proposals","get_proposal","get_spec_section","get_operator_reference","get_authoring_guide"],)"
            R"("checkOk":true,)"
            R"("missing":{"isError":true,"text":"missing required argument(s): entity, ruleset"},)"
            R"("rules":["qty","qty-limit"],)"
            R"("reference":"| `lt`, `lte`, `gt`, `gte` | 2 numbers | the comparison | \"number expected, got %s\" |",)"
            R"("resources":["pelg://docs/authoring","pelg://docs/cookbook","pelg://docs/enforcement","pelg://docs/naming","pelg://docs/openapi","pelg://docs/specification","pelg://rulesets/acme.x"],)"
            R"("templates":["pelg://docs/{topic}","pelg://spec/{section}","pelg://rulesets/{id}"],)"
            R"("ruleset":"pellagon: 1.1.0",)"
            R"("spec":"### 4.3 Operators",)"
            R"("prompts":["derive-rules","capture-rules","review-ruleset","explain-decision"],)"
            R"("prompt":"Review the ruleset acme.x",)"
            R"("completion":["update"],)"
            R"("notFound":-32002})")
      << client->Out;
}

}  // namespace
}  // namespace pelg::service
