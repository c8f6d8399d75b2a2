#include "sql_bridge/open_database.h"

#include "core/thread_crypto.h"

namespace norvel {

OpenDatabase::OpenDatabase(db::Connection connection, const BridgeLimits& limits)
    : connection_(std::move(connection)),
      confinement_(std::make_unique<Confinement>(*connection_, limits)),
      worker_([this] { work(); }) {}

OpenDatabase::~OpenDatabase() {
  stop_and_join();
}

bool OpenDatabase::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void OpenDatabase::stop_and_join() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
}

void OpenDatabase::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      confinement_->begin_statement();
      job(*connection_, *confinement_);
    } catch (...) {
      // Jobs answer their own calls; one that throws still leaves the
      // connection usable for the next.
    }
  }
  confinement_.reset();
  connection_.reset();  // closed on the thread that used it
  end_thread_crypto_state();
}

}  // namespace norvel
