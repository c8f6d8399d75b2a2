// One open database of the SQL bridge: its connection, confined to its file
// and bounded (sql_bridge/confinement.h), and the worker thread that alone
// uses it, running jobs one after the other in arrival order. Each job's
// statements get a fresh time bound.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "db/connection.h"
#include "sql_bridge/confinement.h"

namespace norvel {

class OpenDatabase {
 public:
  using Job = std::function<void(db::Connection&, const Confinement&)>;

  OpenDatabase(db::Connection connection, const BridgeLimits& limits);
  ~OpenDatabase();  // stop_and_join()
  OpenDatabase(const OpenDatabase&) = delete;
  OpenDatabase& operator=(const OpenDatabase&) = delete;

  // Queues a job for the worker. Returns false, dropping the job, once
  // stop_and_join() has begun.
  bool post(Job job);

  // Lets the queued jobs finish, closes the connection on the worker and
  // joins it. Idempotent; not from a job.
  void stop_and_join();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::optional<db::Connection> connection_;
  std::unique_ptr<Confinement> confinement_;
  std::thread worker_;
};

}  // namespace norvel
