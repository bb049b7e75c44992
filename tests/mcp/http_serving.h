#pragma once
// What the tests of the HTTP server's connections share: a server with tools of
// large answers and a call that works until it is stopped, served on a loopback
// port with a clock that the test moves (HTTPServer::setClock), and readers that
// take an answer at a pace the test sets.

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "http_client.h"
#include "mcp/http_options.h"
#include "mcp/http_server.h"
#include "mcp/server.h"

namespace pelg::mcp::testing {

/// A clock for HTTPServer::setClock that stands still until the test moves it, and
/// counts how often the server looks at it.
class ManualClock {
 public:
  std::chrono::steady_clock::time_point now() const { return start_ + std::chrono::nanoseconds(offset_.load()); }
  void advance(std::chrono::nanoseconds by) { offset_ += by.count(); }
  /// The server's looks at it so far.
  int64_t looks() const { return looks_.load(); }
  std::function<std::chrono::steady_clock::time_point()> function() {
    return [this] {
      ++looks_;
      return now();
    };
  }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<int64_t> offset_{0};
  std::atomic<int64_t> looks_{0};
};

/// A batch of count calls of the tool, ids 0 to count - 1.
inline std::string callsOf(std::string_view tool, int count) {
  std::string batch = "[";
  for (int i = 0; i < count; ++i) {
    batch += (i > 0 ? "," : "") + std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(i) +
             R"(,"method":"tools/call","params":{"name":")" + std::string(tool) + "\"}}";
  }
  return batch + "]";
}

/// The calls of the tool "stoppable", which works until its call is stopped or the
/// test releases it: how many began and how many were stopped.
class StoppableCalls {
 public:
  void addTo(Server& server) {
    server.addTool({"stoppable", "", "Works until its call is stopped or the test releases it.", Value(), true,
                    [this](const Arguments&) -> Result<Value> {
                      std::stop_callback wake(toolCallStop(), [this] {
                        std::lock_guard inner(mu_);
                        changed_.notify_all();
                      });
                      std::unique_lock lock(mu_);
                      ++started_;
                      changed_.notify_all();
                      changed_.wait_for(lock, std::chrono::seconds(60),
                                        [this] { return released_ || toolCallStop().stop_requested(); });
                      bool stopped = toolCallStop().stop_requested();
                      if (stopped) ++stopped_;
                      changed_.notify_all();
                      return Value::string(stopped ? "stopped" : "done");
                    }});
  }
  bool started(int calls) { return waitFor([&] { return started_ >= calls; }); }
  bool stopped(int calls) { return waitFor([&] { return stopped_ >= calls; }); }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  template <class Done>
  bool waitFor(Done done) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(60), done);
  }
  std::mutex mu_;
  std::condition_variable changed_;
  int started_ = 0, stopped_ = 0;
  bool released_ = false;
};

inline const std::string kStoppableCallOf =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"stoppable"}})";

/// A server with the tools "big" (a text of a mebibyte) and "stoppable", served on a
/// free loopback port; its clock is the test's (Clock) when asked.
class ServedHTTP : public ::testing::Test {
 public:
  ServedHTTP() : Server("demo", "0.1") {
    Server.addTool({"big", "", "A text of a mebibyte.", Value(), true,
                    [](const Arguments&) -> Result<Value> { return Value::string(std::string(1 << 20, 'x')); }});
    Stoppable.addTo(Server);
  }
  ~ServedHTTP() override {
    Stoppable.release();
    stop();
  }

  void start(const HTTPOptions& options, bool manualClock = false) {
    Result<std::unique_ptr<HTTPServer>> listening = HTTPServer::listen(Server, options, "127.0.0.1", "0");
    ASSERT_TRUE(listening.ok()) << listening.error().message();
    HTTP = std::move(*listening);
    if (manualClock) HTTP->setClock(Clock.function());
    std::string address = HTTP->address();
    Port = std::stoi(address.substr(address.rfind(':') + 1));
    Serving = std::thread([this] { (void)HTTP->serve(); });
  }
  void stop() {
    if (!HTTP) return;
    // Work left running past the deadline still uses the server (and the clock): it ends first.
    bool idle = HTTP->shutdown(std::chrono::seconds(2));
    for (int i = 0; i < 3000 && !idle; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      idle = HTTP->shutdown(std::chrono::seconds(0));
    }
    Serving.join();
    HTTP.reset();
  }

  // The clock and the tools' state are declared before the server: they outlive its work.
  ManualClock Clock;
  StoppableCalls Stoppable;
  pelg::mcp::Server Server;
  std::unique_ptr<HTTPServer> HTTP;
  std::thread Serving;
  int Port = 0;
};

/// Reads one answer framed by Content-Length from the socket, as the pace allows: before
/// each read it is told how many bytes have been read so far and gives how many more may
/// be read now (0: none yet, asked again in a moment). Whether the whole answer came, and
/// its status.
struct PacedAnswer {
  bool Whole = false;
  int Status = 0;
  size_t Length = 0;
  size_t Read = 0;
};

inline PacedAnswer readPaced(int fd, const std::function<size_t(size_t read)>& pace,
                             std::chrono::seconds limit = std::chrono::seconds(120)) {
  PacedAnswer answer;
  std::string head;
  size_t bodyRead = 0;
  bool headDone = false;
  auto until = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  while (std::chrono::steady_clock::now() < until) {
    size_t allowed = std::min(pace(answer.Read), sizeof buffer);
    if (allowed == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, allowed, 0);
    if (n <= 0) return answer;
    answer.Read += size_t(n);
    if (!headDone) {
      head.append(buffer, size_t(n));
      size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      headDone = true;
      answer.Status = std::stoi(head.substr(9, 3));
      size_t field = head.find("Content-Length: ");
      if (field != std::string::npos) answer.Length = std::stoul(head.substr(field + 16));
      bodyRead = head.size() - end - 4;
    } else {
      bodyRead += size_t(n);
    }
    if (bodyRead >= answer.Length) {
      answer.Whole = true;
      return answer;
    }
  }
  return answer;
}

/// Sets the socket's receive buffer, so that what the system takes in for its reader stays small.
inline void receiveBuffer(int fd, int bytes) { ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

}  // namespace pelg::mcp::testing
