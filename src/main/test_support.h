// Helpers shared by the tests of the command table and its commands.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/reply.h"
#include "db/test_util.h"
#include "main/app_handle.h"
#include "main/command_table.h"

namespace norvel::testing {

// An application handle over a given data folder, without a window.
class TestApp : public AppHandle {
 public:
  explicit TestApp(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  std::filesystem::path resolve_app_data_dir() const override {
    if (data_dir_.empty()) throw CommandError("no data folder in this test");
    return data_dir_;
  }
  void show_ready_window() override {
    ++shows;
    if (!window_error.empty()) throw CommandError(window_error);
  }
  int shows = 0;
  std::string window_error;

 private:
  std::filesystem::path data_dir_;
};

// Records the answers of calls and the threads they came from.
class Answers {
 public:
  Reply channel() {
    return Reply([this](Outcome outcome) {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(std::move(outcome));
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    });
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return outcomes_.size();
  }
  // Waits until `n` answers arrived and returns the nth. The limit only ends
  // a wait that would never end, even on a busy machine.
  Outcome wait(std::size_t n = 1) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return outcomes_.size() >= n; })) {
      throw std::runtime_error("no answer arrived");
    }
    return outcomes_[n - 1];
  }
  std::thread::id thread(std::size_t n = 1) {
    std::lock_guard lock(mutex_);
    return threads_.at(n - 1);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Outcome> outcomes_;
  std::vector<std::thread::id> threads_;
};

// Runs one command through the table and waits for its answer.
inline Outcome call_command(std::shared_ptr<AppHandle> app, const std::string& command,
                            Json payload = Json::object()) {
  Answers answers;
  Invocation invocation{command, std::move(payload), std::move(app), answers.channel()};
  if (!command_table(invocation)) throw std::runtime_error("not handled: " + command);
  return answers.wait();
}

}  // namespace norvel::testing
