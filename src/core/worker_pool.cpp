#include "core/worker_pool.h"

#include <algorithm>
#include <memory>

#include "core/thread_crypto.h"

namespace norvel {

WorkerPool::WorkerPool(std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  shutdown();
}

bool WorkerPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

bool WorkerPool::spawn_in_lane(const std::string& lane, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    auto& waiting = lanes_[lane];
    waiting.push_back(std::move(task));
    if (waiting.size() > 1) return true;  // its drainer takes it in turn
    queue_.push_back([this, lane] { drain_lane(lane); });
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::drain_lane(const std::string& lane) {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      // Stays listed, emptied, while it runs, so that the lane counts as busy.
      task = std::move(lanes_.at(lane).front());
    }
    try {
      task();
    } catch (...) {
      // As in run_tasks: the task's Reply answers when it is destroyed.
    }
    task = nullptr;
    std::lock_guard lock(mutex_);
    auto found = lanes_.find(lane);
    found->second.pop_front();
    if (found->second.empty()) {
      lanes_.erase(found);
      return;
    }
  }
}

void WorkerPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void WorkerPool::work() {
  run_tasks();
  end_thread_crypto_state();
}

void WorkerPool::run_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Queued tasks still run after shutdown began: their callers wait for
      // an answer.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A detached task has nobody to report to; its Reply, destroyed with
      // it, answers the call.
    }
  }
}

namespace {

std::mutex runtime_mutex;
std::unique_ptr<WorkerPool> runtime;

}  // namespace

WorkerPool& async_runtime() {
  std::lock_guard lock(runtime_mutex);
  if (!runtime) {
    unsigned cores = std::thread::hardware_concurrency();
    runtime = std::make_unique<WorkerPool>(std::clamp(cores, 2u, 4u));
  }
  return *runtime;
}

void shutdown_async_runtime() {
  WorkerPool* pool;
  {
    std::lock_guard lock(runtime_mutex);
    pool = runtime.get();
  }
  if (pool) pool->shutdown();
}

}  // namespace norvel
