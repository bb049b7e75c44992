// The MCP server over HTTP against the official MCP TypeScript SDK's clients:
// the pinned SDK is installed with npm (once for every build), `pelg
// mcp --http` serves a small project on a free loopback port, and the SDK's
// Streamable HTTP and HTTP+SSE clients list and call tools, with and without a
// bearer token. Skipped when npm or its registry cannot be reached.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "command_support.h"
#include "npm_package.h"
#include "platform/child_process.h"
#include "served_process.h"
#include "values/json.h"

namespace pelg::service {
namespace {

constexpr const char* kHTTPClientSDK = "@modelcontextprotocol/sdk@1.32.2";

TEST(MCPHTTPClientTest, TheSDKClientsDriveTheServerOverBothTransports) {
  auto sdk = test_support::npmPackage(kHTTPClientSDK);
  if (!sdk) GTEST_SKIP() << sdk.error().message();
  // The client script imports the SDK by name from the folder it is written in.
  cli::testing::TempDir scripts;
  ASSERT_TRUE(test_support::linkNodeModules(scripts.path(), *sdk).ok());
  std::string script = scripts.write("mcp_http_client.mjs", cli::testing::slurp(PELG_FIXTURES "/mcp_http_client.mjs"));
  cli::testing::TempDir project;
  project.write("pelg.yaml", "pelg: 1\n");
  cli::testing::writeRuleset(project);

  std::string seen =
      R"({"server":"pellagon","tools":15,"reference":"| `lt`, `lte`, `gt`, `gte` | 2 numbers | the comparison | \"number expected, got %s\" |",)"
      R"("missing":"missing required argument(s): entity, ruleset","rules":["qty","qty-limit"]})";
  for (const char* token : {"", "a-secret-token"}) {
    testing::ServedProcess served({"-C", project.path(), "mcp", "--http", "127.0.0.1:0"},
                                  {std::string("PELG_MCP_TOKEN=") + token});
    int port = served.port();
    ASSERT_GT(port, 0) << served.err();
    std::vector<std::string> words = {script, "http://127.0.0.1:" + std::to_string(port)};
    if (*token) words.push_back(token);
    process::RunOptions options;
    options.Dir = project.path();
    options.Timeout = std::chrono::seconds(60);
    options.ErrorsInOutput = true;
    auto client = process::run("node", words, options);
    ASSERT_TRUE(client.ok()) << client.error().message();
    ASSERT_TRUE(client->ok()) << client->outcome().error().message() << "\n" << client->Out << served.err();
    std::string expected = R"({"streamable":)" + seen + R"(,"sse":)" + seen;
    if (*token) expected += R"(,"refused":{"streamable":"401","sse":"401"})";
    expected += "}\n";
    EXPECT_EQ(client->Out, expected) << "token: " << token;
    EXPECT_EQ(served.stop(SIGTERM), 0) << served.err();
  }
}

}  // namespace
}  // namespace pelg::service
