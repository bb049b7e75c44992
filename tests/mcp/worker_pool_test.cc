#include "mcp/worker_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace pelg::mcp {
namespace {

// A pool whose threads are started by hand: each thread's body is kept, and
// the test runs it on its own thread once the tasks it should find are queued.
// Without linger a body ends as soon as it finds the queue empty.
class HandStartedPool {
 public:
  explicit HandStartedPool(size_t maxThreads)
      : Pool(maxThreads, [this](const std::string& line) { Log += line; }, std::chrono::milliseconds(0),
             [this](std::function<void()> body) {
               if (Refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
               Bodies.push_back(std::move(body));
             }) {}

  std::string Log;
  bool Refuse = false;
  std::vector<std::function<void()>> Bodies;
  WorkerPool Pool;
};

TEST(WorkerPoolTest, TaskThatThrowsIsLoggedAndTheThreadGoesOn) {
  HandStartedPool hand(1);
  std::vector<std::string> ran;
  hand.Pool.submit([&] {
    ran.push_back("first");
    throw std::runtime_error("the disk is gone");
  });
  hand.Pool.submit([&] {
    ran.push_back("second");
    throw 42;
  });
  hand.Pool.submit([&] { ran.push_back("third"); });
  ASSERT_EQ(hand.Bodies.size(), 1u);
  hand.Bodies[0]();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(hand.Log,
            "mcp: a worker task panicked: the disk is gone\n"
            "mcp: a worker task panicked: an unknown failure\n");
  EXPECT_EQ(hand.Pool.threads(), 0u);
  EXPECT_EQ(hand.Pool.busy(), 0u);
}

// A thread that cannot be started is not counted against the cap, and its
// task is not left queued: the caller is told, and the next task gets a thread.
TEST(WorkerPoolTest, ThreadThatCannotStartLeavesThePoolAsItWas) {
  HandStartedPool hand(1);
  bool refusedRan = false;
  hand.Refuse = true;
  EXPECT_THROW(hand.Pool.submit([&] { refusedRan = true; }), std::system_error);
  EXPECT_EQ(hand.Pool.threads(), 0u);
  EXPECT_EQ(hand.Pool.busy(), 0u);

  hand.Refuse = false;
  bool ran = false;
  hand.Pool.submit([&] { ran = true; });
  ASSERT_EQ(hand.Bodies.size(), 1u);
  EXPECT_EQ(hand.Pool.threads(), 1u);
  hand.Bodies[0]();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(refusedRan);
  EXPECT_EQ(hand.Pool.threads(), 0u);
}

// With the threads that std::thread starts, a task that throws leaves the
// pool serving the tasks after it.
TEST(WorkerPoolTest, RealThreadsOutliveATaskThatThrows) {
  std::mutex mu;
  std::condition_variable changed;
  std::string log;
  bool done = false;
  WorkerPool pool(1, [&](const std::string& line) {
    std::lock_guard lock(mu);
    log += line;
  });
  pool.submit([] { throw std::logic_error("no such tool"); });
  pool.submit([&] {
    std::lock_guard lock(mu);
    done = true;
    changed.notify_all();
  });
  std::unique_lock lock(mu);
  changed.wait(lock, [&] { return done; });
  EXPECT_EQ(log, "mcp: a worker task panicked: no such tool\n");
}

}  // namespace
}  // namespace pelg::mcp
