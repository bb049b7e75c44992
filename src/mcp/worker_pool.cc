#include "mcp/worker_pool.h"

#include <thread>

#include "mcp/panic_log.h"

namespace pelg::mcp {

void WorkerPool::startDetached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

WorkerPool::WorkerPool(size_t maxThreads, Log log, std::chrono::milliseconds linger, ThreadStarter start)
    : state_(std::make_shared<State>(std::move(log))),
      maxThreads_(maxThreads),
      linger_(linger),
      start_(std::move(start)) {}

WorkerPool::~WorkerPool() {
  std::lock_guard lock(state_->Mu);
  state_->Stopping = true;
  state_->Work.notify_all();
}

void WorkerPool::submit(std::function<void()> task) {
  std::lock_guard lock(state_->Mu);
  state_->Tasks.push_back(std::move(task));
  if (state_->Idle >= state_->Tasks.size()) {
    state_->Work.notify_one();
  } else if (state_->Threads < maxThreads_) {
    try {
      start_([state = state_, linger = linger_] { run(state, linger); });
    } catch (...) {
      // No thread came for it: the caller is told, and the pool is left as it was.
      state_->Tasks.pop_back();
      throw;
    }
    // Counted once it exists; it takes its first task after this lock is released.
    ++state_->Threads;
  }
}

size_t WorkerPool::threads() const {
  std::lock_guard lock(state_->Mu);
  return state_->Threads;
}

size_t WorkerPool::busy() const {
  std::lock_guard lock(state_->Mu);
  return state_->Tasks.size() + state_->Running;
}

void WorkerPool::run(std::shared_ptr<State> state, std::chrono::milliseconds linger) {
  std::unique_lock lock(state->Mu);
  for (;;) {
    if (state->Tasks.empty()) {
      ++state->Idle;
      bool woken = state->Work.wait_for(lock, linger, [&] { return !state->Tasks.empty() || state->Stopping; });
      --state->Idle;
      if (!woken || state->Tasks.empty()) break;
    }
    std::function<void()> task = std::move(state->Tasks.front());
    state->Tasks.pop_front();
    ++state->Running;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // An exception that leaves a task would end the process; the thread goes on to the next.
      logPanic(state->Sink, "a worker task");
    }
    task = nullptr;
    lock.lock();
    --state->Running;
  }
  --state->Threads;
}

}  // namespace pelg::mcp
