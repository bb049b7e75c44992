#include "mcp/worker_pool.h"

#include <thread>

namespace pelg::mcp {

WorkerPool::WorkerPool(size_t maxThreads, std::chrono::milliseconds linger)
    : state_(std::make_shared<State>()), maxThreads_(maxThreads), linger_(linger) {}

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
    ++state_->Threads;
    std::thread(run, state_, linger_).detach();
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
      // An exception that leaves a task would end the process.
    }
    task = nullptr;
    lock.lock();
    --state->Running;
  }
  --state->Threads;
}

}  // namespace pelg::mcp
