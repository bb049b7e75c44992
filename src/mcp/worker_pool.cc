#include "mcp/worker_pool.h"

#include <exception>
#include <thread>

namespace pelg::mcp {

void logPanic(const std::function<void(const std::string&)>& log, std::string_view work) {
  if (!log) return;
  try {
    std::string line = "mcp: " + std::string(work) + " panicked: ";
    try {
      throw;
    } catch (const std::exception& failure) {
      line += failure.what();
    } catch (...) {
      line += "an unknown failure";
    }
    log(line + "\n");
  } catch (...) {
    // A line that cannot be built or written has nowhere else to go.
  }
}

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
