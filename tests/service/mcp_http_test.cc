/*
 * Tests of `pelg mcp --http`, from its settings helpers up to a running server. The helpers are
 * checked first: httpAddr reads the address with PORT as a fallback, envSeconds reads bounded
 * timeouts, isLoopbackHost decides which hosts are loopback, and landingText builds the landing
 * page. The command is then run in-process through cli::testing::run, to check the settings it
 * refuses before serving. Finally a ServedProcess child is driven over sockets with RawClient, to
 * check health, shutdown and descriptor pressure. ScopedEnv sets or unsets one variable for its
 * scope, so each case starts from the environment the previous one restored.
 */
#include "service/mcp_http.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <memory>

#include "../mcp/http_client.h"
#include "command_support.h"
#include "scoped_env.h"
#include "served_process.h"

namespace pelg::service {
namespace {

using namespace std::chrono_literals;
using mcp::testing::RawClient;
using mcp::testing::request;
using testing::ServedProcess;
using test_support::ScopedEnv;

// A bare host takes PORT, or 8765 when PORT is unset, and a leading colon gets 127.0.0.1. IPv6
// hosts come out bracketed, and "8080" alone is read as a host, giving "8080:8765". A port above
// 65535, a negative port or a non-numeric PORT is an error naming the bad text.
TEST(MCPHTTPSettings, Addresses) {
  struct Case {
    const char* Value;
    const char* Port;  // PORT, or null for unset
    const char* Address;  // or the error
  };
  const Case cases[] = {
      {":9000", nullptr, "127.0.0.1:9000"},
      {"localhost", nullptr, "localhost:8765"},
      {"localhost", "7000", "localhost:7000"},
      {"::1", nullptr, "[::1]:8765"},
      {"[::1]", nullptr, "[::1]:8765"},
      {"[::1]:9", "7000", "[::1]:9"},
      {"8080", nullptr, "8080:8765"},
      {"0.0.0.0:0", nullptr, "0.0.0.0:0"},
      {"example:70000", nullptr, "--http: \"70000\" is not a port"},
      {"example", "http", "--http: \"http\" is not a port"},
      {"example:-1", nullptr, "--http: \"-1\" is not a port"},
  };
  for (const Case& c : cases) {
    ScopedEnv port("PORT", c.Port);
    Result<HTTPAddress> address = httpAddr(c.Value);
    // One column holds either the formatted address or the error message, so a single comparison
    // covers both outcomes.
    EXPECT_EQ(address ? address->text() : address.error().message(), c.Address) << c.Value;
  }
}

TEST(MCPHTTPSettings, TimeOutsAndLoopbackHosts) {
  {
    // 9223372036 seconds, the limit the refusal message names, is still accepted.
    ScopedEnv set("PELG_MCP_IDLE_TIMEOUT_SECONDS", "9223372036");
    Result<std::chrono::seconds> accepted = envSeconds("PELG_MCP_IDLE_TIMEOUT_SECONDS", 620s);
    ASSERT_TRUE(accepted.ok());
    EXPECT_EQ(accepted->count(), 9223372036);
  }
  {
    // One second over the limit is refused rather than clamped.
    ScopedEnv set("PELG_MCP_IDLE_TIMEOUT_SECONDS", "9223372037");
    Result<std::chrono::seconds> refused = envSeconds("PELG_MCP_IDLE_TIMEOUT_SECONDS", 620s);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "PELG_MCP_IDLE_TIMEOUT_SECONDS is too large: at most 9223372036 seconds");
  }
  {
    // An unset variable yields the fallback, here 30 seconds.
    ScopedEnv unset("PELG_MCP_READ_TIMEOUT_SECONDS", nullptr);
    EXPECT_EQ(envSeconds("PELG_MCP_READ_TIMEOUT_SECONDS", 30s)->count(), 30);
  }
  struct { const char* Host; bool Loopback; } hosts[] = {
      {"localhost", true}, {"LOCALHOST", false}, {"127.0.0.1", true}, {"127.8.9.10", true}, {"::1", true},
      {"0.0.0.0", false}, {"::", false}, {"192.0.2.1", false}, {"example", false},
  };
  for (const auto& c : hosts) EXPECT_EQ(isLoopbackHost(c.Host), c.Loopback) << c.Host;
}

TEST(MCPHTTPSettings, LandingText) {
  EXPECT_EQ(landingText("1.2.3", true),
            "Pellagon MCP server 1.2.3\n\nThis is a Model Context Protocol endpoint for AI agents, not a web page.\n"
            "  Streamable HTTP: POST /mcp\n  HTTP+SSE (deprecated): GET /sse\n\n"
            "Add it to your agent: https://pellagon.dev/docs/mcp\n");
  std::string withoutSSE = landingText("1.2.3", false);
  // The full text has 7 newlines; dropping the SSE line leaves 6.
  EXPECT_EQ(std::count(withoutSSE.begin(), withoutSSE.end(), '\n'), 6);
  EXPECT_EQ(withoutSSE.find("/sse"), std::string::npos);
}

TEST(MCPHTTPCommand, RefusesBadSettingsBeforeServing) {
  cli::testing::TempDir dir;
  struct Case {
    const char* Variable;
    const char* Value;
    std::vector<std::string> Words;
    const char* Err;
  };
  // Each bad setting ends the command with status 1 and exactly one "pelg: " line on standard
  // error. A null Value unsets PORT, so only the port in the address is judged.
  const Case cases[] = {
      {"PELG_MCP_IDLE_TIMEOUT_SECONDS", "9223372037", {"mcp", "--http", "127.0.0.1:0"},
       "pelg: PELG_MCP_IDLE_TIMEOUT_SECONDS is too large: at most 9223372036 seconds\n"},
      {"PELG_MCP_MAX_BODY_BYTES", "0", {"mcp", "--http", "127.0.0.1:0"},
       "pelg: PELG_MCP_MAX_BODY_BYTES must be a positive whole number, not \"0\"\n"},
      {"PELG_MCP_MAX_BYTES_IN_FLIGHT", "x", {"mcp", "--http", "127.0.0.1:0"},
       "pelg: PELG_MCP_MAX_BYTES_IN_FLIGHT must be a positive whole number, not \"x\"\n"},
      {"PORT", "x", {"mcp", "--http", "localhost"}, "pelg: --http: \"x\" is not a port\n"},
      {"PORT", nullptr, {"mcp", "--http", "example:70000"}, "pelg: --http: \"70000\" is not a port\n"},
  };
  for (const Case& c : cases) {
    ScopedEnv set(c.Variable, c.Value);
    std::vector<std::string> words = {"-C", dir.path()};
    words.insert(words.end(), c.Words.begin(), c.Words.end());
    cli::testing::Outcome outcome = cli::testing::run(words);
    EXPECT_EQ(outcome.Status, 1) << c.Err;
    EXPECT_EQ(outcome.Err, c.Err);
  }
}

TEST(MCPHTTPCommand, RefusesAProjectBeyondLoopbackWithoutAToken) {
  cli::testing::TempDir dir;
  // A token of one space counts as no token, so binding beyond loopback is still refused. The
  // serving line must never be printed.
  ScopedEnv noToken("PELG_MCP_TOKEN", " ");
  cli::testing::Outcome outcome = cli::testing::run({"-C", dir.path(), "mcp", "--http", "0.0.0.0:0"});
  EXPECT_EQ(outcome.Status, 1);
  EXPECT_NE(outcome.Err.find("pelg mcp: refusing to serve this project on 0.0.0.0:"), std::string::npos) << outcome.Err;
  EXPECT_NE(outcome.Err.find("without PELG_MCP_TOKEN"), std::string::npos);
  EXPECT_NE(outcome.Err.find("export PELG_MCP_TOKEN="), std::string::npos);
  EXPECT_EQ(outcome.Err.find("serving http"), std::string::npos);
}

TEST(MCPHTTPCommand, ServesUntilASignal) {
  cli::testing::TempDir dir;
  struct Case {
    std::vector<std::string> Words;
    std::vector<std::string> Environment;
    const char* Line;  // the serving line with PORT for the port
  };
  const Case cases[] = {
      {{"mcp", "--http", "127.0.0.1:0"}, {},
       "pelg mcp: serving http://127.0.0.1:PORT/mcp (and http://127.0.0.1:PORT/sse)\n"},
      {{"mcp", "--http", "127.0.0.1:0", "--no-sse"}, {}, "pelg mcp: serving http://127.0.0.1:PORT/mcp\n"},
      {{"mcp", "--http", "0.0.0.0:0"}, {"PELG_MCP_TOKEN=tok"},
       "pelg mcp: serving http://0.0.0.0:PORT/mcp (and http://0.0.0.0:PORT/sse)\n"},
      {{"mcp", "--http", "0.0.0.0:0", "--hosted", "--no-sse"}, {"PELG_MCP_TOKEN="},
       "pelg mcp: serving http://0.0.0.0:PORT/mcp\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"-C", dir.path()};
    words.insert(words.end(), c.Words.begin(), c.Words.end());
    ServedProcess served(words, c.Environment);
    int port = served.port();
    ASSERT_GT(port, 0) << served.err();
    std::string line = c.Line;
    for (size_t at; (at = line.find("PORT")) != std::string::npos;) line.replace(at, 4, std::to_string(port));
    EXPECT_EQ(served.firstLine(), line);
    {
      RawClient client(port);
      client.send(request("GET", "/health", "", {}));
      std::optional<mcp::testing::RawResponse> health = client.response();
      ASSERT_TRUE(health);
      EXPECT_EQ(health->Body, "ok\n");
    }
    // An open event stream does not hold the shutdown up.
    RawClient stream(port);
    bool sse = line.find("/sse") != std::string::npos;
    if (sse) {
      stream.send(request("GET", "/sse", "", {"Authorization: Bearer tok"}));
      ASSERT_TRUE(stream.readUntil("endpoint")) << stream.received();
    }
    // Held up, the shutdown would end only at its deadline of 10 s.
    auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(served.stop(SIGTERM), 0) << served.err();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 9s);
    // Standard error holds only the serving line, so a clean shutdown writes nothing more.
    EXPECT_EQ(served.err(), line) << "nothing more on standard error";
  }
  // SIGINT ends the server with status 0, just as SIGTERM does.
  ServedProcess interrupted({"-C", dir.path(), "mcp", "--http", "127.0.0.1:0"});
  ASSERT_GT(interrupted.port(), 0);
  EXPECT_EQ(interrupted.stop(SIGINT), 0);
}

TEST(MCPHTTPCommand, ServesMoreKeptAliveClientsThanItHasDescriptors) {
  cli::testing::TempDir dir;
  // The child inherits a limit of 64 descriptors.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // min keeps the soft limit from rising above its current value when that is already below 64.
  low.rlim_cur = std::min<rlim_t>(64, saved.rlim_cur);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // The child inherits the lowered limit at start. It is restored right after, so only the server
  // runs under it.
  ServedProcess served({"-C", dir.path(), "mcp", "--http", "127.0.0.1:0"});
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  int port = served.port();
  ASSERT_GT(port, 0) << served.err();
  // Each client stays connected after its answer; the connections idle the longest make room for new ones.
  std::vector<std::unique_ptr<RawClient>> clients;
  // 128 clients is twice the 64-descriptor limit, and every one stays open. The server can answer
  // them all only by closing idle connections.
  for (int i = 0; i < 128; ++i) {
    clients.push_back(std::make_unique<RawClient>(port));
    clients.back()->send(request("GET", "/health", "", {}));
    std::optional<mcp::testing::RawResponse> health = clients.back()->response(false, 30s);
    ASSERT_TRUE(health) << "client " << i;
    EXPECT_EQ(health->Status, 200);
  }
  // The first client has been idle the longest, so it should be among those closed to make room.
  EXPECT_TRUE(clients.front()->closedWithin(10s)) << "the first client's connection made room";
  EXPECT_EQ(served.stop(SIGTERM), 0) << served.err();
}

}  // namespace
}  // namespace pelg::service
