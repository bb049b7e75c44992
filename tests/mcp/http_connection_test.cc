// The HTTP server's connections as the process sees them: none of their
// sockets outlives an exec (a program a tool call starts holds no listener or
// client connection), and a connection that fails leaves its line in the log;
// the write time-out is of no progress, not of the whole answer; a client that
// closes has its calls stopped.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "http_serving.h"
#include "mcp/http_options.h"
#include "mcp/http_server.h"
#include "mcp/work_admission.h"
#include "mcp/server.h"
#include "thread_waits.h"

namespace pelg::mcp {
namespace {

using namespace std::chrono_literals;

/// The process's socket descriptors now, each with what its link names ("socket:[inode]").
std::map<int, std::string> openSockets() {
  std::map<int, std::string> sockets;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc/self/fd"), ::closedir);
  if (!dir) return sockets;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    char link[256];
    ssize_t length = ::readlinkat(::dirfd(dir.get()), name.c_str(), link, sizeof link - 1);
    if (length <= 0) continue;
    std::string target(link, size_t(length));
    if (target.starts_with("socket:[")) sockets.emplace(std::stoi(name), target);
  }
  return sockets;
}

class HTTPConnectionTest : public ::testing::Test {
 public:
  HTTPConnectionTest() : Server("demo", "0.1") {
    Server.Log = [this](const std::string& line) {
      std::lock_guard lock(logged_);
      Logged.push_back(line);
    };
  }
  ~HTTPConnectionTest() override {
    if (!HTTP) return;
    HTTP->shutdown(0s);
    Serving.join();
  }

  void start() {
    Result<std::unique_ptr<HTTPServer>> listening = HTTPServer::listen(Server, HTTPOptions{}, "127.0.0.1", "0");
    ASSERT_TRUE(listening.ok()) << listening.error().message();
    HTTP = std::move(*listening);
    std::string address = HTTP->address();
    Port = std::stoi(address.substr(address.rfind(':') + 1));
    Serving = std::thread([this] { (void)HTTP->serve(); });
  }
  bool logs(const std::string& line) {
    return test_support::eventually([&] {
      std::lock_guard lock(logged_);
      return std::find(Logged.begin(), Logged.end(), line) != Logged.end();
    });
  }

  pelg::mcp::Server Server;
  std::unique_ptr<HTTPServer> HTTP;
  std::thread Serving;
  int Port = 0;
  std::vector<std::string> Logged;

 private:
  std::mutex logged_;
};

TEST_F(HTTPConnectionTest, TheServersSocketsCloseOnExec) {
  std::map<int, std::string> before = openSockets();
  start();
  testing::RawClient client(Port);
  ASSERT_TRUE(client.connected());
  // The test's own end of the connection is not the server's to mark.
  ::fcntl(client.fd(), F_SETFD, ::fcntl(client.fd(), F_GETFD) | FD_CLOEXEC);
  ASSERT_TRUE(test_support::eventually([&] { return HTTP->connections() == 1; }));
  size_t made = 0;
  for (const auto& [fd, link] : openSockets()) {
    auto known = before.find(fd);
    if (known != before.end() && known->second == link) continue;
    ++made;
    int flags = ::fcntl(fd, F_GETFD);
    EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC) != 0) << "descriptor " << fd << " (" << link << ")";
  }
  // The listener, the accepted connection and the client's end at least.
  EXPECT_GE(made, 3u);
}

TEST_F(HTTPConnectionTest, AConnectionThatFailsLeavesItsLineInTheLog) {
  // Giving memory back after a large request fails: the connection ends, and says why.
  Server.ReturnMemory = [] { throw std::runtime_error("no memory to give back"); };
  start();
  testing::RawClient client(Port);
  std::string large = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" +
                      std::string(kReturnMemoryAfterBytes, 'p') + "\"}}";
  client.send(testing::request("POST", "/mcp", large));
  std::optional<testing::RawResponse> answer = client.response(false, 60s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 200);
  EXPECT_TRUE(logs("mcp: a connection panicked: no memory to give back\n"));
  EXPECT_TRUE(test_support::eventually([&] { return HTTP->connections() == 0; }));
}

using HTTPWrites = testing::ServedHTTP;

// An answer far longer than the write time-out takes to read, read steadily, comes whole:
// the time-out is of a write that makes no progress. The reader takes 8 MB a second by
// the server's clock (which only the test moves), so that the whole takes five times the
// time-out; halfway it stops until the server has looked at the stalled write a few
// times, and the pause, by the server's clock, is no progress for less than the time-out.
TEST_F(HTTPWrites, AnAnswerReadSteadilyOutlastsTheWriteTimeOut) {
  HTTPOptions options;
  options.WriteTimeout = 2s;
  start(options, true);
  testing::RawClient reader(Port);
  testing::receiveBuffer(reader.fd(), 64 << 10);
  reader.send(testing::request("POST", "/mcp", testing::callsOf("big", 40)));
  constexpr size_t kRate = 8 << 20;  // bytes a second
  bool paused = false;
  testing::PacedAnswer answer = testing::readPaced(reader.fd(), [&](size_t read) -> size_t {
    if (!paused && read >= (20 << 20)) {
      paused = true;
      int64_t looks = Clock.looks();
      EXPECT_TRUE(test_support::eventually([&] { return Clock.looks() >= looks + 8; }));
    }
    Clock.advance(std::chrono::nanoseconds(int64_t(65536) * 1000000000 / int64_t(kRate)));
    return 65536;
  });
  ASSERT_TRUE(paused);
  EXPECT_EQ(answer.Status, 200);
  EXPECT_TRUE(answer.Whole) << answer.Read << " of an answer of " << answer.Length << " bytes";
  EXPECT_GT(answer.Length, size_t(40) << 20);
}

// A write whose client takes nothing of it for the write time-out fails, and the
// connection is reset, however little of the answer is left.
TEST_F(HTTPWrites, AWriteThatTakesNothingTimesOut) {
  HTTPOptions options;
  options.WriteTimeout = 2s;
  start(options, true);
  testing::RawClient reader(Port);
  testing::receiveBuffer(reader.fd(), 64 << 10);
  reader.send(testing::request("POST", "/mcp", testing::callsOf("big", 16)));
  ASSERT_TRUE(reader.readUntil("HTTP/1.1 200", 60s));
  // The client reads no more; the server's clock runs on until the time-out passes.
  EXPECT_TRUE(test_support::eventually([&] {
    Clock.advance(100ms);
    return HTTP->connections() == 0;
  }));
  EXPECT_TRUE(reader.closedWithin(60s));
  EXPECT_LT(reader.received().size(), size_t(16) << 20) << "the answer was cut";
}

using HTTPLeaving = testing::ServedHTTP;

// Clients that close while their calls run, with a plain close and with one that ends
// their sending side only, have their calls stopped at once, as a reset does.
TEST_F(HTTPLeaving, TheCallsOfClientsThatCloseAreStopped) {
  start({});
  // As many as an address begins at once: a further one waits for admission,
  // where a client that leaves gives its place up before its work begins.
  constexpr int kCalls = static_cast<int>(WorkAdmission::kFirstWindow);
  std::vector<std::unique_ptr<testing::RawClient>> callers;
  for (int i = 0; i < kCalls; ++i) {
    callers.push_back(std::make_unique<testing::RawClient>(Port));
    callers.back()->send(testing::request("POST", "/mcp", testing::kStoppableCallOf));
  }
  ASSERT_TRUE(Stoppable.started(kCalls));
  for (int i = 0; i < kCalls; ++i) {
    if (i % 2 == 0) {
      callers[size_t(i)].reset();
    } else {
      callers[size_t(i)]->closeSending();
    }
  }
  EXPECT_TRUE(Stoppable.stopped(kCalls));
  EXPECT_TRUE(test_support::eventually([&] { return HTTP->connections() == 0; }));
  for (auto& caller : callers) {
    if (!caller) continue;
    EXPECT_TRUE(caller->closedWithin(60s));
    EXPECT_EQ(caller->received(), "") << "no answer, interim or final";
  }
}

}  // namespace
}  // namespace pelg::mcp
