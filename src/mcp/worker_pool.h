#pragma once
// Threads for the work that may block: tool calls, and posters waiting for room
// on an event stream. A task gets an idle thread, or a new one up to a cap;
// threads left idle for a while end, so a burst leaves nothing behind.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace pelg::mcp {

class WorkerPool {
 public:
  explicit WorkerPool(size_t maxThreads, std::chrono::milliseconds linger = std::chrono::seconds(5));
  /// Tells the threads to end once the queue is empty; does not wait for them
  /// (a blocked tool call must not hold up the program's exit).
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// Queues the task. One that throws ends only itself: the exception is dropped.
  void submit(std::function<void()> task);
  /// Threads alive now.
  size_t threads() const;
  /// Tasks queued or running now.
  size_t busy() const;

 private:
  struct State {
    std::mutex Mu;
    std::condition_variable Work;
    std::deque<std::function<void()>> Tasks;
    size_t Threads = 0;
    size_t Idle = 0;
    size_t Running = 0;
    bool Stopping = false;
  };
  static void run(std::shared_ptr<State> state, std::chrono::milliseconds linger);

  std::shared_ptr<State> state_;
  size_t maxThreads_;
  std::chrono::milliseconds linger_;
};

}  // namespace pelg::mcp
