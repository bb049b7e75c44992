// The MCP server against the official MCP TypeScript SDK's client: the test
// installs the pinned SDK with npm (once for every build), starts
// `pelg mcp` on a small project through the SDK's standard-stream transport,
// and checks what the client saw. Skipped when npm or its registry cannot be
// reached.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <thread>

#include "command_support.h"
#include "values/json.h"
#include "npm_package.h"

extern char** environ;

namespace pelg::service {
namespace {

constexpr const char* kSDK = "@modelcontextprotocol/sdk@1.32.2";

struct Ran {
  int Status = -1;  // the exit status; -1 when it could not start or ran out of time
  std::string Output;
};

/// Runs the program (found on the search path) in the directory, standard
/// output and error captured together, killed after the time-out.
Ran runProgram(const std::vector<std::string>& words, const std::string& cwd, int seconds) {
  Ran ran;
  std::string log = files::join(::testing::TempDir(), "pelg-mcp-client-" + std::to_string(::getpid()) + ".log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return ran;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int wstatus = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      ran.Output = cli::testing::slurp(log) + "\n(killed after " + std::to_string(seconds) + " seconds)";
      (void)files::remove(log);
      return ran;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ran.Status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  ran.Output = cli::testing::slurp(log);
  (void)files::remove(log);
  return ran;
}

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
  Ran client = runProgram({"node", script, PELG_BINARY, project.path()}, project.path(), 60);
  ASSERT_EQ(client.Status, 0) << client.Output;

  // The last line is the client's summary; anything before it is the server's standard error.
  std::string summary = client.Output;
  while (!summary.empty() && summary.back() == '\n') summary.pop_back();
  summary = summary.substr(summary.rfind('\n') == std::string::npos ? 0 : summary.rfind('\n') + 1);
  Result<Value> seen = ParseJSON(summary);
  ASSERT_TRUE(seen.ok()) << client.Output;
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
      << client.Output;
}

}  // namespace
}  // namespace pelg::service
