// The landing page of `pelg mcp --http` in a real browser: headless Chromium
// (Debian's chromium) loads "/" from a free loopback port and the test reads the
// page it rendered. Skipped when chromium is not installed.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "command_support.h"
#include "platform/child_process.h"
#include "served_process.h"

namespace pelg::service {
namespace {

/// The page as Chromium rendered it (its DOM), or "" with the reason.
std::string renderedPage(const std::string& url, std::string& why) {
  cli::testing::TempDir profile;  // a fresh profile each time
  process::RunOptions options;
  options.Dir = profile.path();
  options.Timeout = std::chrono::seconds(90);
  auto ran = process::run("chromium",
                          {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                           "--disable-background-networking", "--disable-component-update", "--disable-sync",
                           "--user-data-dir=" + profile.path(), "--dump-dom", url},
                          options);
  if (!ran) {
    why = "chromium failed: " + ran.error().message();
    return "";
  }
  if (!ran->ok()) {
    why = "chromium failed: " + ran->outcome().error().message() + "\n" + ran->Out;
    return "";
  }
  return ran->Out;
}

TEST(MCPHTTPBrowserTest, TheLandingPageShowsTheEndpoints) {
  if (!process::findProgram("chromium")) GTEST_SKIP() << "chromium is not installed";
  cli::testing::TempDir project;
  struct Case {
    std::vector<std::string> Words;
    bool SSE;
  };
  const Case cases[] = {{{"mcp", "--http", "127.0.0.1:0"}, true}, {{"mcp", "--http", "127.0.0.1:0", "--no-sse"}, false}};
  for (const Case& c : cases) {
    std::vector<std::string> words = {"-C", project.path()};
    words.insert(words.end(), c.Words.begin(), c.Words.end());
    testing::ServedProcess served(words);
    int port = served.port();
    ASSERT_GT(port, 0) << served.err();
    std::string why;
    std::string page = renderedPage("http://127.0.0.1:" + std::to_string(port) + "/", why);
    ASSERT_FALSE(page.empty()) << why;
    // A plain-text page is shown as one preformatted block holding the text as sent.
    std::string text = "Pellagon MCP server " + project::engineVersion() + "\n\n" +
                       "This is a Model Context Protocol endpoint for AI agents, not a web page.\n"
                       "  Streamable HTTP: POST /mcp\n" +
                       (c.SSE ? "  HTTP+SSE (deprecated): GET /sse\n" : "") +
                       "\nAdd it to your agent: https://pellagon.dev/docs/mcp\n";
    EXPECT_NE(page.find("<pre"), std::string::npos) << page;
    EXPECT_NE(page.find(">" + text + "</pre>"), std::string::npos) << page;
    EXPECT_EQ(served.stop(SIGTERM), 0);
  }
}

}  // namespace
}  // namespace pelg::service
