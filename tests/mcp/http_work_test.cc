// The work of the calls that the HTTP transports carry out, as their clients
// meet it: many small calls at once are answered, a call whose work holds more
// memory than its share is ended with an error answer, waiting calls take turns
// by address with light ones first, and a shutdown answers the calls that wait.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "thread_waits.h"
#include "mcp/http_options.h"
#include "mcp/http_server.h"
#include "mcp/server.h"
#include "values/evaluation_budget.h"

namespace pelg::mcp {
namespace {

using testing::RawClient;
using testing::RawResponse;
using testing::request;
using namespace std::chrono_literals;

/// Holds the calls of the tool "hold" until they are let through, a few or all.
class Turnstile {
 public:
  Value pass() {
    std::unique_lock lock(mu_);
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || passes_ > 0; });
    if (!open_) --passes_;
    return Value::string("passed");
  }
  bool started(int calls) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 60s, [&] { return started_ >= calls; });
  }
  int startedNow() {
    std::lock_guard lock(mu_);
    return started_;
  }
  void letThrough(int calls) {
    std::lock_guard lock(mu_);
    passes_ += calls;
    changed_.notify_all();
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  /// Closed again, with no call begun (once the calls that passed have returned).
  void reset() {
    std::lock_guard lock(mu_);
    started_ = passes_ = 0;
    open_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int started_ = 0, passes_ = 0;
  bool open_ = false;
};

constexpr int64_t kWorkBound = int64_t{64} << 20;
// The calls that fit at once under kWorkBound, each holding the least a call holds.
constexpr int kAtOnce = 60;
// An address begins four calls at once at first.
constexpr int kFirstWindow = 4;

class HTTPWorkTest : public ::testing::Test {
 public:
  HTTPWorkTest() : Server("demo", "0.1") {
    Server.addTool({"hold", "", "Waits to be let through.", Value(), true,
                    [this](const Arguments&) -> Result<Value> { return Held.pass(); }});
    Server.addTool({"echo", "", "Echoes.", Value(), true, [](const Arguments& arguments) -> Result<Value> {
                      return Value::string(arguments.str("text"));
                    }});
    // Builds so many mebibytes, a mebibyte at a time, looking at its bound between them.
    Server.addTool({"build", "", "Builds.", Value(), true, [](const Arguments& arguments) -> Result<Value> {
                      std::vector<std::string> built;
                      for (int i = 0; i < std::stoi(arguments.str("mib")); ++i) {
                        built.emplace_back(size_t{1} << 20, 'b');
                        if (std::string reason = workStopped(); !reason.empty()) return Error(reason);
                      }
                      return Value::string("built");
                    }});
    // Holds so many mebibytes, looks at its bound, and waits to be let through.
    Server.addTool({"keep", "", "Keeps.", Value(), true, [this](const Arguments& arguments) -> Result<Value> {
                      std::string kept(size_t(std::stoi(arguments.str("mib"))) << 20, 'k');
                      if (std::string reason = workStopped(); !reason.empty()) return Error(reason);
                      return Held.pass();
                    }});
    // As build, but each time after the first it is carried out, it waits to be let through first.
    Server.addTool({"rebuild", "", "Builds again.", Value(), true, [this](const Arguments& arguments) -> Result<Value> {
                      if (++Rebuilds > 1) Again.pass();
                      std::vector<std::string> built;
                      for (int i = 0; i < std::stoi(arguments.str("mib")); ++i) {
                        built.emplace_back(size_t{1} << 20, 'b');
                        if (std::string reason = workStopped(); !reason.empty()) return Error(reason);
                      }
                      return Value::string("built");
                    }});
    // As the service does: one bound for all the work of a message.
    Server.BoundMessage = [](std::stop_token stop, bool batch) -> std::shared_ptr<void> {
      return std::make_shared<WorkBound>(batch ? "the message" : "the call", 1'000'000'000, 3600s, std::move(stop));
    };
  }
  ~HTTPWorkTest() override {
    Held.open();
    Again.open();
    if (HTTP) {
      HTTP->shutdown(30s);
      Serving.join();
    }
  }

  void start(bool sse = false, int64_t workers = 0) {
    HTTPOptions options;
    options.MaxWorkBytes = kWorkBound;
    options.SSE = sse;
    options.MaxWorkers = workers;
    Result<std::unique_ptr<HTTPServer>> listening = HTTPServer::listen(Server, options, "127.0.0.1", "0");
    ASSERT_TRUE(listening.ok()) << listening.error().message();
    HTTP = std::move(*listening);
    std::string address = HTTP->address();
    Port = std::stoi(address.substr(address.rfind(':') + 1));
    Serving = std::thread([this] { (void)HTTP->serve(); });
  }

  /// Clients of the address that each send a call of the tool; the calls are sent before any answer is read.
  std::vector<std::unique_ptr<RawClient>> send(int calls, const char* source, const std::string& body,
                                               const std::string& target = "/mcp") {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < calls; ++i) {
      clients.push_back(std::make_unique<RawClient>(Port, source));
      clients.back()->send(request("POST", target, body));
    }
    return clients;
  }

  /// Calls of the tool that fill the room for work, two from each of as many addresses.
  std::vector<std::unique_ptr<RawClient>> fill() {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kAtOnce; ++i) {
      std::string source = "127.0.1." + std::to_string(1 + i / kFirstWindow);
      clients.push_back(std::make_unique<RawClient>(Port, source.c_str()));
      clients.back()->send(request("POST", "/mcp", call("hold")));
    }
    EXPECT_TRUE(Held.started(kAtOnce));
    return clients;
  }

  /// Reads a 200 answer on each client.
  static void answered(std::vector<std::unique_ptr<RawClient>>& clients) {
    for (auto& client : clients) {
      std::optional<RawResponse> answer = client->response(false, 60s);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->Status, 200) << answer->Body;
    }
  }

  bool waiting(size_t calls) {
    return test_support::eventually([&] { return HTTP->callsWaiting() == calls; });
  }

  static std::string call(const char* tool, int id = 1, const std::string& arguments = "{}") {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
           R"(","arguments":)" + arguments + "}}";
  }

  pelg::mcp::Server Server;
  Turnstile Held;
  Turnstile Again;
  std::atomic<int> Rebuilds{0};
  std::unique_ptr<HTTPServer> HTTP;
  std::thread Serving;
  int Port = 0;
};

// 200 small calls at once from one address are all answered, over either transport: those
// beyond the room wait for it, none is refused.
TEST_F(HTTPWorkTest, AnswersManySmallCallsOfOneAddressAtOnce) {
  for (bool sse : {false, true}) {
    start(sse);
    RawClient stream(Port);
    std::string target = "/mcp";
    if (sse) {
      std::string session = testing::openSSESession(stream);
      ASSERT_FALSE(session.empty());
      target = "/messages?sessionId=" + session;
    }
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int id = 1; id <= 200; ++id) {
      clients.push_back(std::make_unique<RawClient>(Port));
      clients.back()->send(request("POST", target, call("hold", id)));
    }
    ASSERT_TRUE(Held.started(kFirstWindow));
    ASSERT_TRUE(waiting(200 - kFirstWindow)) << (sse ? "HTTP+SSE" : "Streamable HTTP");
    Held.open();
    if (sse) {
      for (int id = 1; id <= 200; ++id) {
        EXPECT_TRUE(stream.readUntil("\"id\":" + std::to_string(id) + ",", 60s)) << "HTTP+SSE answer " << id;
      }
    }
    for (auto& client : clients) {
      std::optional<RawResponse> answer = client->response(false, 60s);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->Status, sse ? 202 : 200) << answer->Body;
      if (!sse) {
        EXPECT_NE(answer->Body.find("passed"), std::string::npos) << answer->Body;
      }
    }
    HTTP->shutdown(30s);
    Serving.join();
    HTTP.reset();
    Held.reset();
  }
}

// A small call whose work comes to hold more memory than its share is ended with an error
// answer, as a call past its steps is; one within its share is carried out.
TEST_F(HTTPWorkTest, EndsACallWhoseWorkHoldsMoreThanItsShare) {
  start();
  RawClient beyond(Port);
  beyond.send(request("POST", "/mcp", call("build", 1, R"({"mib":"100"})")));
  std::optional<RawResponse> ended = beyond.response(false, 60s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->Status, 200);
  EXPECT_NE(ended->Body.find("\"isError\":true"), std::string::npos) << ended->Body;
  EXPECT_NE(ended->Body.find("the call needs more memory than the server has room for: its work came to hold"),
            std::string::npos)
      << ended->Body;
  RawClient within(Port);
  within.send(request("POST", "/mcp", call("build", 2, R"({"mib":"8"})")));
  std::optional<RawResponse> built = within.response(false, 60s);
  ASSERT_TRUE(built);
  EXPECT_NE(built->Body.find("built"), std::string::npos) << built->Body;
  EXPECT_EQ(built->Body.find("isError"), std::string::npos) << built->Body;
}

// A read-only call that gave way for the room another address's call took (it alone would have
// fit) is carried out again once its turn comes, and answered as if it had had the room at once.
TEST_F(HTTPWorkTest, CarriesOutAgainACallThatGaveWayForOthers) {
  start();
  RawClient keeper(Port, "127.0.0.2");
  keeper.send(request("POST", "/mcp", call("keep", 1, R"({"mib":"24"})")));
  ASSERT_TRUE(Held.started(1));
  // 24 and 40 MiB do not fit in the 60 that calls other than light ones may hold: the address
  // that holds the most gives way.
  RawClient builder(Port, "127.0.0.3");
  builder.send(request("POST", "/mcp", call("rebuild", 2, R"({"mib":"40"})")));
  ASSERT_TRUE(Again.started(1)) << "carried out again";
  Held.open();
  std::optional<RawResponse> kept = keeper.response(false, 60s);
  ASSERT_TRUE(kept);
  EXPECT_NE(kept->Body.find("passed"), std::string::npos) << kept->Body;
  Again.open();
  std::optional<RawResponse> built = builder.response(false, 60s);
  ASSERT_TRUE(built);
  EXPECT_NE(built->Body.find("built"), std::string::npos) << built->Body;
  EXPECT_EQ(built->Body.find("isError"), std::string::npos) << built->Body;
  EXPECT_EQ(Rebuilds.load(), 2);
}

// While one address's calls fill the room and more of them wait, another client's list is
// answered at once, and its call waits for one turn, not behind all of the queued ones.
TEST_F(HTTPWorkTest, ServesALightCallAtOnceAndAnotherAddressInTurn) {
  start();
  std::vector<std::unique_ptr<RawClient>> atWork = fill();
  std::vector<std::unique_ptr<RawClient>> heavy = send(20, "127.0.0.1", call("hold"));
  ASSERT_TRUE(waiting(20));
  RawClient list(Port, "127.0.0.2");
  list.send(request("POST", "/mcp", R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})"));
  std::optional<RawResponse> listed = list.response(false, 60s);
  ASSERT_TRUE(listed) << "a light call waits behind none";
  EXPECT_EQ(listed->Status, 200);
  EXPECT_NE(listed->Body.find("\"hold\""), std::string::npos);

  RawClient other(Port, "127.0.0.2");
  other.send(request("POST", "/mcp", call("echo", 8, R"({"text":"in turn"})")));
  ASSERT_TRUE(waiting(21));
  // The first address's turn comes first, then the other's.
  Held.letThrough(1);
  ASSERT_TRUE(Held.started(kAtOnce + 1));
  Held.letThrough(1);
  std::optional<RawResponse> echoed = other.response(false, 60s);
  ASSERT_TRUE(echoed);
  EXPECT_NE(echoed->Body.find("in turn"), std::string::npos) << echoed->Body;
  // Once it is answered, its room may have gone to the first address's next call, and no more.
  EXPECT_LE(Held.startedNow(), kAtOnce + 2) << "the first address's calls passed it";
  Held.open();
  answered(atWork);
  answered(heavy);
}

// Only a waiting room that is full refuses a call (503, to be sent again): with 130 workers, 65
// calls may wait.
TEST_F(HTTPWorkTest, RefusesACallOnlyWhenTheWaitingRoomIsFull) {
  start(false, 130);
  std::vector<std::unique_ptr<RawClient>> atWork = fill();
  std::vector<std::unique_ptr<RawClient>> waitingCalls = send(65, "127.0.0.1", call("hold"));
  ASSERT_TRUE(waiting(65));
  RawClient refused(Port);
  refused.send(request("POST", "/mcp", call("hold")));
  std::optional<RawResponse> answer = refused.response(false, 60s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 503);
  EXPECT_EQ(answer->field("Retry-After"), "5");
  EXPECT_NE(answer->Body.find("try again in 5 seconds"), std::string::npos) << answer->Body;
  Held.open();
  answered(atWork);
  answered(waitingCalls);
}

// A graceful shutdown lets the calls at work finish, and answers the calls that wait for room
// at once; a ping sent after it began is answered or refused at once too.
TEST_F(HTTPWorkTest, AShutdownAnswersTheCallsWaitingForRoom) {
  start();
  std::vector<std::unique_ptr<RawClient>> atWork = fill();
  std::vector<std::unique_ptr<RawClient>> waitingCalls = send(5, "127.0.0.1", call("hold"));
  ASSERT_TRUE(waiting(5));
  std::thread stopping([this] { HTTP->shutdown(30s); });
  for (auto& client : waitingCalls) {
    std::optional<RawResponse> answer = client->response(false, 60s);
    ASSERT_TRUE(answer) << "answered while the calls at work still run";
    EXPECT_EQ(answer->Status, 503);
    EXPECT_NE(answer->Body.find("the server is shutting down; the request was not carried out"), std::string::npos)
        << answer->Body;
  }
  RawClient ping(Port);
  ping.send(request("POST", "/mcp", R"({"jsonrpc":"2.0","id":9,"method":"ping"})"));
  std::optional<RawResponse> pinged = ping.response(false, 60s);
  EXPECT_TRUE(pinged || ping.closed() || !ping.connected()) << "the ping waits for nothing";
  EXPECT_EQ(Held.startedNow(), kAtOnce);
  Held.open();
  answered(atWork);  // a call at work finishes
  stopping.join();
  Serving.join();
  HTTP.reset();
}

}  // namespace
}  // namespace pelg::mcp
