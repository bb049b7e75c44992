// The MCP server over HTTP against the official MCP TypeScript SDK's clients:
// the pinned SDK is installed with npm into the build directory (once), `pelg
// mcp --http` serves a small project on a free loopback port, and the SDK's
// Streamable HTTP and HTTP+SSE clients list and call tools, with and without a
// bearer token. Skipped when npm or its registry cannot be reached.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "command_support.h"
#include "model/json.h"
#include "served_process.h"

namespace pelg::cli {
namespace {

constexpr const char* kSDKVersion = "1.32.2";

/// Runs the program from the search path in the directory; its exit status (-1
/// when it could not start or ran out of time) and its output and errors together.
std::pair<int, std::string> runProgram(const std::vector<std::string>& words, const std::string& cwd, int seconds) {
  std::string log = files::join(::testing::TempDir(), "pelg-mcp-http-" + std::to_string(::getpid()) + ".log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return {-1, words[0] + " could not start"};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      std::string output = testing::slurp(log) + "\n(killed after " + std::to_string(seconds) + " seconds)";
      (void)files::remove(log);
      return {-1, output};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string output = testing::slurp(log);
  (void)files::remove(log);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

/// The folder of the pinned SDK under the build directory, installed on first
/// use; "" with the reason when npm cannot provide it.
std::string sdkFolder(std::string& why) {
  std::string folder = files::join(files::dir(files::dir(PELG_BINARY)), "mcp-sdk-http");
  std::string installed = testing::slurp(folder + "/node_modules/@modelcontextprotocol/sdk/package.json");
  if (installed.find(std::string("\"version\": \"") + kSDKVersion + "\"") != std::string::npos) return folder;
  if (!files::mkdirAll(folder, 0755).ok()) {
    why = "cannot make " + folder;
    return "";
  }
  auto [status, output] = runProgram({"npm", "install", "--no-save", "--no-audit", "--no-fund", "--silent",
                                      std::string("@modelcontextprotocol/sdk@") + kSDKVersion},
                                     folder, 240);
  if (status != 0) {
    why = "npm could not install @modelcontextprotocol/sdk@" + std::string(kSDKVersion) + ": " + output;
    return "";
  }
  return folder;
}

TEST(MCPHTTPClientTest, TheSDKClientsDriveTheServerOverBothTransports) {
  std::string why;
  std::string folder = sdkFolder(why);
  if (folder.empty()) GTEST_SKIP() << why;
  std::string script = files::join(folder, "mcp_http_client.mjs");
  ASSERT_TRUE(files::writeFile(script, testing::slurp(PELG_FIXTURES "/mcp_http_client.mjs"), 0644).ok());
  testing::TempDir project;
  project.write("pelg.yaml", "pelg: 1\n");
  testing::writeRuleset(project);

  std::string seen =
      R"({"server":"pellagon","tools":15,"reference":"| `lt`, `lte`, `gt`, `gte` | 2 numbers | the comparison | \"number expected, got %s\" |",)"
      R"("missing":"missing required argument(s): entity, ruleset","rules":["qty","qty-limit"]})";
  for (const char* token : {"", "a-secret-token"}) {
    testing::ServedProcess served({"-C", project.path(), "mcp", "--http", "127.0.0.1:0"},
                                  {std::string("PELG_MCP_TOKEN=") + token});
    int port = served.port();
    ASSERT_GT(port, 0) << served.err();
    std::vector<std::string> words = {"node", script, "http://127.0.0.1:" + std::to_string(port)};
    if (*token) words.push_back(token);
    auto [status, output] = runProgram(words, project.path(), 60);
    ASSERT_EQ(status, 0) << output << served.err();
    std::string expected = R"({"streamable":)" + seen + R"(,"sse":)" + seen;
    if (*token) expected += R"(,"refused":{"streamable":"401","sse":"401"})";
    expected += "}\n";
    EXPECT_EQ(output, expected) << "token: " << token;
    EXPECT_EQ(served.stop(SIGTERM), 0);
  }
}

}  // namespace
}  // namespace pelg::cli
