#include "mcp/worker_pool.h"

#include <thread>

namespace pelg::mcp {

WorkerPool::WorkerPool(size_t maxThreads, std::chrono::milliseconds linger)
    : state_(std::make_shared<State>()), maxThreads_(maxThreads), linger_(linger) {}

WorkerPool::~WorkerPool() {
  std::lock_guard lock(state_->mu);
  state_->stopping = true;
  state_->work.notify_all();
}

void WorkerPool::submit(std::function<void()> task) {
  std::lock_guard lock(state_->mu);
  state_->tasks.push_back(std::move(task));
  if (state_->idle >= state_->tasks.size()) {
    state_->work.notify_one();
  } else if (state_->threads < maxThreads_) {
    ++state_->threads;
    std::thread(run, state_, linger_).detach();
  }
}

size_t WorkerPool::threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

void WorkerPool::run(std::shared_ptr<State> state, std::chrono::milliseconds linger) {
  std::unique_lock lock(state->mu);
  for (;;) {
    if (state->tasks.empty()) {
      ++state->idle;
      bool woken = state->work.wait_for(lock, linger, [&] { return !state->tasks.empty() || state->stopping; });
      --state->idle;
      if (!woken || state->tasks.empty()) break;
    }
    std::function<void()> task = std::move(state->tasks.front());
    state->tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
  --state->threads;
}

}  // namespace pelg::mcp
