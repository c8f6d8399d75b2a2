// The sync commands as the page reaches them: through the test host, on a
// bound account file, and a host killed in the middle of a pull.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "main/host_process.h"
#include "sync_storage/sync_fixture.h"

namespace norvel {
namespace {

namespace fs = std::filesystem;
using sync_storage::testing::BoundSpace;
using sync_storage::testing::cloud_task;
using sync_storage::testing::kAccountId;
using testing::HostProcess;
using testing::TempDir;

// The host finds the account file through its data folder.
struct HostOnSpace {
  HostOnSpace() {
    fs::create_directory_symlink(space.folder(), home.path() / "local.tavlo.prototype");
  }
  BoundSpace space;
  TempDir home;
  HostProcess host{NORVEL_TEST_HOST, home.path()};
};

Json pulled(std::int64_t sequence, const std::string& task_id) {
  return {{"accountId", kAccountId},
          {"sequence", sequence},
          {"taskId", task_id},
          {"revision", sequence},
          {"remotePayload", cloud_task(task_id)},
          {"decision", "apply"},
          {"conflictPaths", Json::array()}};
}

TEST(SyncThroughTheHost, EveryCommandIsServed) {
  HostOnSpace h;
  h.space.create(cloud_task("t1"));
  std::string op = h.space.outbox("t1")[0].operation_id;
  std::int64_t sequence = h.space.outbox("t1")[0].sequence;
  struct Case {
    const char* cmd;
    Json args;
    Json reply;
  };
  const std::string id = kAccountId;
  const Case cases[] = {
      {"apply_pulled_change", pulled(1, "t2"), Json(nullptr)},
      {"save_push_conflict",
       {{"accountId", id}, {"taskId", "t1"}, {"remoteRevision", 2}, {"paths", {"task"}}},
       Json(nullptr)},
      {"rebase_push_conflict",
       {{"accountId", id},
        {"taskId", "t1"},
        {"operationId", op},
        {"remoteRevision", 2},
        {"mergedPayload", cloud_task("t1", "merged")},
        {"newestSequence", sequence + 1}},
       "待同步操作已变化，请重试。"},
      {"rebase_push_conflict",
       {{"accountId", id}, {"taskId", "t1"}, {"operationId", op}, {"remoteRevision", 2}},
       "invalid args `newestSequence` for command `rebase_push_conflict`: command "
       "rebase_push_conflict missing required key newestSequence"},
      {"resolve_sync_conflict",
       {{"accountId", id},
        {"taskId", "t1"},
        {"choice", "resolved"},
        {"resolvedPayload", cloud_task("t1", "chosen")},
        {"operationId", "new-op"}},
       Json(nullptr)},
      {"acknowledge_sync_operation",
       {{"accountId", id},
        {"operationId", op},
        {"taskId", "t1"},
        {"revision", 3},
        {"sequence", 9},
        {"payload", cloud_task("t1", "chosen")}},
       Json(nullptr)},
      {"save_remote_history_snapshot",
       {{"accountId", id},
        {"deviceId", "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"},
        {"revision", 1},
        {"checksum", std::string(64, 'f')},
        {"snapshotPayload",
         {{"days", Json::array()},
          {"tasks", Json::array()},
          {"subtasks", Json::array()},
          {"events", Json::array()}}},
        {"updatedAt", "2024-01-01T00:00:00.000Z"}},
       Json(nullptr)},
  };
  for (const Case& c : cases) {
    Json reply = h.host.call(c.cmd, c.args);
    Json got = reply["ok"] == true ? reply["value"] : reply["error"];
    EXPECT_EQ(got, c.reply) << c.cmd << ": " << reply.dump();
  }
  EXPECT_EQ(h.space.count("sync_outbox"), 0);
  EXPECT_EQ(h.space.count("sync_remote_history"), 1);
  h.space.expect_invariants();
}

TEST(SyncThroughTheHost, AHostKilledDuringAPullLeavesEachChangeWholeOrAbsent) {
  constexpr int kChanges = 1000;
  constexpr int kKillAfter = 300;
  HostOnSpace h;
  std::atomic<int> answered = 0;
  std::atomic<int> succeeded = 0;
  // One change at a time, each awaited before the next, as the pull loop
  // sends them.
  std::thread pull([&] {
    try {
      for (int i = 1; i <= kChanges; ++i) {
        Json reply = h.host.call("apply_pulled_change", pulled(i, "t" + std::to_string(i)));
        if (reply["ok"] == true) ++succeeded;
        ++answered;
      }
    } catch (const std::exception&) {
      // The host is gone.
    }
  });
  while (answered < kKillAfter) std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::this_thread::sleep_for(std::chrono::microseconds(1500));
  h.host.kill();
  pull.join();

  auto integrity = h.space.db().prepare("PRAGMA integrity_check");
  ASSERT_TRUE(integrity.step());
  EXPECT_EQ(integrity.text(0), "ok");
  std::int64_t cursor = h.space.cursor();
  EXPECT_GE(cursor, succeeded.load());
  EXPECT_LE(cursor, succeeded.load() + 1);  // at most the call in flight
  EXPECT_LT(cursor, kChanges);
  for (int i = 1; i <= kChanges; ++i) {
    std::string id = "t" + std::to_string(i);
    auto base = h.space.base(id);
    if (i <= cursor) {
      ASSERT_TRUE(base) << id;
      EXPECT_EQ(base->revision, i);
      EXPECT_TRUE(sync_storage::json_equal(base->payload, cloud_task(id))) << id;
      EXPECT_TRUE(sync_storage::json_equal(h.space.task_payload(id), cloud_task(id))) << id;
    } else {
      EXPECT_FALSE(base) << id;
      EXPECT_EQ(h.space.task_payload(id), std::nullopt) << id;
    }
  }
  EXPECT_EQ(h.space.count("tasks"), cursor);
  EXPECT_EQ(h.space.count("subtasks"), 2 * cursor);
  h.space.expect_invariants();
}

}  // namespace
}  // namespace norvel
