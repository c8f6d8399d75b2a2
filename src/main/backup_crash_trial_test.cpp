// Crash trial of the backup: the test host is killed at random moments of
// backups of a 2,000-task local space. Whatever the moment, a file under a
// backup's final name is a whole backup; what a killed backup left is
// removed by the next one. Prints its figures.
#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "db/connection.h"
#include "db/test_util.h"
#include "main/host_process.h"

namespace norvel {
namespace {

namespace fs = std::filesystem;
using testing::HostProcess;
using testing::TempDir;

constexpr int kTasks = 2000;
constexpr int kTrials = 30;

std::int64_t count(db::Connection& connection, const char* query) {
  auto statement = connection.prepare(query);
  statement.step();
  return statement.int64(0);
}

// Fills notes.db through the page's own path: one command row per task.
void fill_local_space(const fs::path& data_home) {
  HostProcess host(NORVEL_TEST_HOST, data_home);
  host.call("plugin:sql|load", {{"db", "sqlite:notes.db"}});
  std::string batch;
  for (int i = 0; i < kTasks; ++i) {
    std::string id = "task-" + std::to_string(i);
    Json task = {{"id", id},
                 {"title", "任务 " + id},
                 {"body", std::string(200, 'b')},
                 {"category", "work"},
                 {"due_date", nullptr},
                 {"scheduled_date", nullptr},
                 {"important", i % 2},
                 {"urgent", i % 3 == 0},
                 {"completed", 0},
                 {"sort_order", i},
                 {"created_at", "2024-03-01T01:00:00.000Z"},
                 {"updated_at", "2024-03-01T01:00:00.000Z"},
                 {"subtasks", Json::array()}};
    Json values = {"op-" + id, id, task.dump()};
    batch += Json({{"id", i},
                   {"cmd", "plugin:sql|execute"},
                   {"args",
                    {{"db", "sqlite:notes.db"},
                     {"query",
                      "INSERT INTO local_task_commands (operation_id, kind, task_id, subtask_id, "
                      "payload, local_date, occurred_at) VALUES ($1, 'create_task', $2, NULL, $3, "
                      "'2024-03-01', '2024-03-01T01:00:00.000Z')"},
                     {"values", values}}}})
                 .dump() +
             "\n";
  }
  // One transaction: a commit per task would wait for the disk 2,000 times.
  host.call("plugin:sql|execute", {{"db", "sqlite:notes.db"}, {"query", "BEGIN"}});
  host.send_line(batch);
  for (int i = 0; i < kTasks; ++i) {
    Json reply = host.read_reply();
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
  }
  host.call("plugin:sql|execute", {{"db", "sqlite:notes.db"}, {"query", "COMMIT"}});
  ASSERT_EQ(host.finish(), 0);
}

struct Folder {
  int whole = 0;
  int partial = 0;
};

// Checks every file under a final name; counts the partial ones.
Folder check_backups(const fs::path& folder) {
  Folder found;
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".db.partial") || name.ends_with(".db.partial-journal")) {
      ++found.partial;
      continue;
    }
    EXPECT_TRUE(name.starts_with("notes-") && name.ends_with(".db")) << name;
    auto backup = db::Connection::open({.path = entry.path()});
    auto check = backup.prepare("PRAGMA integrity_check");
    check.step();
    EXPECT_EQ(check.text(0), "ok") << name;
    EXPECT_EQ(count(backup, "SELECT count(*) FROM tasks"), kTasks) << name;
    EXPECT_EQ(count(backup, "SELECT count(*) FROM _vela_migrations"), 15) << name;
    ++found.whole;
  }
  return found;
}

TEST(BackupCrashTrial, AKillAtAnyMomentLeavesNoUnusableBackup) {
  TempDir dir;
  auto filling = std::chrono::steady_clock::now();
  fill_local_space(dir.path());
  const double fill_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - filling).count();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const fs::path backups = dir.path() / "local.tavlo.prototype" / "backups";
  const Json backup = {{"id", 1}, {"cmd", "backup_local_space"}};

  // How long a start and one backup take, so that kills land across it.
  auto start = std::chrono::steady_clock::now();
  {
    HostProcess host(NORVEL_TEST_HOST, dir.path());
    host.send_line(backup.dump());
    ASSERT_TRUE(host.read_reply()["ok"].get<bool>());
  }
  auto one = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);

  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, one.count() * 5 / 4);
  int whole_before = check_backups(backups).whole;
  int partial_before = 0;
  int left_partial = 0;
  int left_whole = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    HostProcess host(NORVEL_TEST_HOST, dir.path());
    host.send_line(backup.dump());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    host.kill();
    Folder now = check_backups(backups);
    if (now.whole > whole_before) ++left_whole;
    if (now.partial > partial_before) ++left_partial;
    whole_before = now.whole;
    partial_before = now.partial;
  }
  // The next backup removes what killed ones left.
  {
    HostProcess host(NORVEL_TEST_HOST, dir.path());
    host.send_line(backup.dump());
    ASSERT_TRUE(host.read_reply()["ok"].get<bool>());
  }
  Folder last = check_backups(backups);
  EXPECT_EQ(last.partial, 0);
  std::cout << "backup crash trial (seed " << seed << "): " << kTasks << " tasks written in "
            << fill_seconds << " s; start and one backup " << one.count() / 1000.0 << " ms; "
            << kTrials << " kills: " << left_whole << " after the rename (whole backup), "
            << left_partial << " left a partial file, " << kTrials - left_whole - left_partial
            << " before anything; " << last.whole << " backups checked whole, none unusable\n";
}

}  // namespace
}  // namespace norvel
