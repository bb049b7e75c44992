// The HTTP+SSE streams of the HTTP server's connections and the posts that wait for
// room on them: those waiting on a stream whose client reads nothing are bounded, of
// the stream and of the address, and give way to others, so that they keep no other
// client out.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http_client.h"
#include "http_serving.h"
#include "mcp/http_options.h"
#include "mcp/http_server.h"
#include "thread_waits.h"

namespace pelg::mcp {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;
using testing::RawResponse;

using HTTPEventStreams = testing::ServedHTTP;

// More posts than the connection bound, each answered with a mebibyte on streams whose
// clients read nothing: another client's /health and tools/list are answered meanwhile,
// and once the streams are seen unread, no more posts wait than the bounds allow (each
// post closes its connection once answered).
TEST_F(HTTPEventStreams, PostsWaitingOnAnUnreadStreamKeepNoOneOut) {
  struct {
    const char* Name;
    int Streams;
    int64_t PerAddress;
    size_t Waiting;  // most posts left waiting
  } cases[] = {
      {"one stream", 1, 0, 16},
      {"two streams, a small bound of the address", 2, 6, 6},
  };
  for (const auto& c : cases) {
    HTTPOptions options;
    options.SSE = true;
    options.MaxConnections = 48;
    options.WriteTimeout = 600s;
    options.MaxWaitingPostsPerAddress = c.PerAddress;
    start(options);
    std::vector<std::unique_ptr<RawClient>> streams;
    std::vector<std::string> sessions;
    for (int i = 0; i < c.Streams; ++i) {
      streams.push_back(std::make_unique<RawClient>(Port, "127.0.0.2"));
      testing::receiveBuffer(streams.back()->fd(), 4096);
      sessions.push_back(testing::openSSESession(*streams.back()));
      ASSERT_FALSE(sessions.back().empty()) << c.Name;
    }
    std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"big"}})";
    std::vector<std::unique_ptr<RawClient>> posters;
    auto post = [&] {
      std::string session = sessions[posters.size() % sessions.size()];
      posters.push_back(std::make_unique<RawClient>(Port, "127.0.0.2"));
      posters.back()->send(testing::request("POST", "/messages?sessionId=" + session, call,
                                            {"Content-Type: application/json", "Connection: close"}));
    };
    // The first posts fill what the streams take (the system's buffers, the queues), then
    // the others wait, more of them than there are connections left.
    for (int i = 0; i < 40; ++i) post();
    ASSERT_TRUE(test_support::eventually([&] { return HTTP->bytesInFlight() >= (30 << 20); })) << c.Name;
    for (int i = 0; i < 40; ++i) post();
    auto answered = [&](const std::string& bytes) {
      return test_support::eventually([&] {
        RawClient other(Port, "127.0.0.3");
        other.send(bytes);
        std::optional<RawResponse> answer = other.response(false, 30s);
        return answer && answer->Status == 200;
      });
    };
    EXPECT_TRUE(answered(testing::request("GET", "/health", "", {}))) << c.Name;
    EXPECT_TRUE(answered(testing::request("POST", "/mcp", R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})")))
        << c.Name;
    EXPECT_TRUE(test_support::eventually([&] { return HTTP->connections() <= size_t(c.Streams) + c.Waiting; }))
        << c.Name << ": " << HTTP->connections() << " connections";
    posters.clear();
    streams.clear();
    stop();
  }
}

}  // namespace
}  // namespace pelg::mcp
