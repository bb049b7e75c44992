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
#include <string>

namespace pelg::mcp {

class WorkerPool {
 public:
  /// Receives the diagnostic line of a task that threw (Server::Log).
  using Log = std::function<void(const std::string&)>;
  /// Starts a thread that runs the body, detached; throws std::system_error
  /// when no thread can be made.
  using ThreadStarter = std::function<void(std::function<void()> body)>;
  /// The ThreadStarter of a pool that is not given one: a detached std::thread.
  static void startDetached(std::function<void()> body);

  WorkerPool(size_t maxThreads, Log log, std::chrono::milliseconds linger = std::chrono::seconds(5),
             ThreadStarter start = startDetached);
  /// Tells the threads to end once the queue is empty; does not wait for them
  /// (a blocked tool call must not hold up the program's exit).
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// Queues the task. One that throws ends only itself: the exception goes to
  /// the log (logPanic). Throws the starter's std::system_error when the
  /// task needs a new thread and none can be started; the task is then not queued.
  void submit(std::function<void()> task);
  /// Threads alive now.
  size_t threads() const;
  /// Tasks queued or running now.
  size_t busy() const;

 private:
  struct State {
    explicit State(Log log) : Sink(std::move(log)) {}
    const Log Sink;  // set once, read by the threads without the lock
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
  ThreadStarter start_;
};

}  // namespace pelg::mcp
