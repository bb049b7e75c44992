// The ways out of an MCP server with a hosted call in the middle of its work: a
// signal on either transport, and the HTTP shutdown's deadline. The call is a
// check of many golden tests, seconds of work: the signal comes as soon as its
// workspace is seen.

#include "service/mcp_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../mcp/http_client.h"
#include "command_support.h"
#include "values/json.h"
#include "served_process.h"

namespace pelg::service {
namespace {

using namespace std::chrono_literals;
using mcp::testing::RawClient;
using mcp::testing::request;
using testing::ServedProcess;

/// A hosted check of ten rulesets with the golden tests given each.
std::string longCheck(int testsEach) {
  std::string ruleset = cli::testing::kRuleset;
  ruleset = ruleset.substr(0, ruleset.find("tests:\n")) + "tests:\n";
  for (int k = 0; k < testsEach; ++k) {
    ruleset += "  - name: t" + std::to_string(k) + "\n    entity: Order\n    operation: create\n    given: {data: {quantity: " +
               std::to_string(1 + k % 9) + "}}\n    expect: {decision: allow, findings: []}\n";
  }
  std::string files = R"([{"path":"rules/order.schema.json","content":)" + writeJSON(Value::string(cli::testing::kSchema)) + "}";
  for (int i = 0; i < 10; ++i) {
    std::string one = ruleset;
    one.replace(one.find("id: acme.x"), 10, "id: acme.x" + std::to_string(i));
    files += R"(,{"path":"rules/x)" + std::to_string(i) + R"(.ruleset.yaml","content":)" + writeJSON(Value::string(one)) + "}";
  }
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"check","arguments":{"files":)" + files +
         "]}}}";
}

/// The server's temporary directory, where its workspaces are made.
class Workspaces {
 public:
  Workspaces() { dir_.write("tmp/.keep", ""); }
  std::string tmp() const { return dir_ / "tmp"; }
  const std::string& root() const { return dir_.path(); }
  size_t count() const {
    size_t count = 0;
    if (auto names = files::readDir(tmp())) {
      for (const std::string& name : *names) count += name.starts_with("pelg-mcp-");
    }
    return count;
  }
  /// Whether one appeared within the time.
  bool appear() const {
    for (int i = 0; i < 60000 && count() == 0; ++i) std::this_thread::sleep_for(1ms);
    return count() > 0;
  }

 private:
  cli::testing::TempDir dir_;
};

TEST(MCPSignals, NoWorkspaceOutlivesTheProcess) {
  struct Case {
    const char* Name;
    bool HTTP;
    int Signal;
    int Status;  // the exit status, 128 and the signal for an end by the signal
  };
  const Case cases[] = {
      {"standard streams, terminate", false, SIGTERM, 128 + SIGTERM},
      {"standard streams, interrupt", false, SIGINT, 128 + SIGINT},
      {"standard streams, hang-up", false, SIGHUP, 128 + SIGHUP},
      {"HTTP, hang-up", true, SIGHUP, 128 + SIGHUP},
      {"standard streams, quit", false, SIGQUIT, 128 + SIGQUIT},
      // The shutdown waits 10 seconds for the call, then answers it and ends.
      {"HTTP, terminate", true, SIGTERM, 0},
  };
  static const std::string call = longCheck(6000);
  for (const Case& c : cases) {
    Workspaces workspaces;
    std::vector<std::string> words = {"-C", workspaces.root(), "mcp", "--hosted"};
    if (c.HTTP) words.insert(words.end(), {"--http", "127.0.0.1:0", "--no-sse"});
    ServedProcess served(words, {"TMPDIR=" + workspaces.tmp(), "PELG_MCP_MAX_BODY_BYTES=100000000"},
                          {.Input = !c.HTTP});
    std::unique_ptr<RawClient> client;
    if (c.HTTP) {
      int port = served.port();
      ASSERT_GT(port, 0) << served.err();
      client = std::make_unique<RawClient>(port);
      client->send(request("POST", "/mcp", call));
    } else {
      served.input(call + "\n");
    }
    ASSERT_TRUE(workspaces.appear()) << c.Name << ": " << served.err();
    EXPECT_EQ(served.stop(c.Signal, 60s), c.Status) << c.Name << ": " << served.err();
    EXPECT_EQ(workspaces.count(), 0u) << c.Name;
    if (c.Status == 0) {
      // A call that outlived the deadline is answered 503; one that ended before it as usual.
      std::optional<mcp::testing::RawResponse> answer = client->response(false, 10s);
      ASSERT_TRUE(answer) << c.Name;
      if (answer->Status != 200) {
        EXPECT_EQ(answer->Status, 503) << c.Name;
        EXPECT_EQ(answer->Body,
                  "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32603,\"message\":\"the server shut down before the "
                  "call ended\"}}\n")
            << c.Name;
      }
    }
  }
}

}  // namespace
}  // namespace pelg::service
