// The asynchronous run time: a small pool of worker threads of our own that
// runs the spawned commands and the SQL bridge's loads.
//
// Tasks are detached: nobody awaits or cancels them; a task that has
// something to say answers its call's Reply itself. Several tasks run at once
// and finish in any order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvel {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();  // shutdown()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task. Returns false, and destroys the task unrun, once shutdown
  // has begun. A task that throws is ended; the worker goes on.
  bool spawn(std::function<void()> task);

  // Queues a task behind the earlier tasks of the same lane: the tasks of one
  // lane run one at a time, in the order they were queued, while other tasks
  // and other lanes run beside them. Returns false as spawn() does.
  bool spawn_in_lane(const std::string& lane, std::function<void()> task);

  // Refuses new tasks, lets every queued and running task finish, and joins
  // the workers. Idempotent; must not be called from one of the pool's tasks.
  void shutdown();

 private:
  // A worker's life: the tasks until shutdown, then its own clean-up.
  void work();
  void run_tasks();
  // Runs the tasks of `lane` until it is empty; queued once per busy lane.
  void drain_lane(const std::string& lane);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  // The tasks of each busy lane, the running one first. A lane is listed
  // exactly while its drainer is queued or running.
  std::map<std::string, std::deque<std::function<void()>>> lanes_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The program's one run time, started on first use with a few threads.
WorkerPool& async_runtime();

// Shuts the program's run time down (see WorkerPool::shutdown), at the end of
// the program. Starts nothing if the run time was never used.
void shutdown_async_runtime();

}  // namespace norvel
