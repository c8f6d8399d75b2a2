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
        {"operationId", "new-op"},
        {"newestSequence", sequence + 1}},
       "待同步操作已变化，请重试。"},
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

// Whatever can write to the file (the page's SQL bridge among them) may leave
// a payload nested far deeper than any request: each command that reads one
// refuses it with the reader's text and changes nothing, and the host serves
// the next call.
TEST(SyncThroughTheHost, StoredPayloadsNestedTooDeepAreRefusedAndTheHostLivesOn) {
  HostOnSpace h;
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  const std::string id = kAccountId;
  auto decided = [](std::int64_t sequence, const char* decision) {
    Json args = pulled(sequence, "t1");
    args["decision"] = decision;
    return args;
  };
  const Json resolve_remote = {
      {"accountId", id}, {"taskId", "t1"}, {"choice", "remote"}, {"operationId", "op-resolve"}};
  Json resolve_resolved = resolve_remote;
  resolve_resolved["choice"] = "resolved";
  resolve_resolved["resolvedPayload"] = cloud_task("t1", "chosen");
  const Json push_conflict = {
      {"accountId", id}, {"taskId", "t1"}, {"remoteRevision", 2}, {"paths", {"task"}}};
  struct Case {
    const char* column;
    const char* cmd;
    Json args;
  };
  const Case cases[] = {
      {"sync_task_state.base_payload", "apply_pulled_change", decided(1, "skip")},
      {"sync_task_state.base_payload", "apply_pulled_change", decided(1, "apply")},
      {"sync_task_state.base_payload", "apply_pulled_change", decided(1, "conflict")},
      {"sync_task_state.base_payload", "save_push_conflict", push_conflict},
      {"sync_conflicts.remote_payload", "resolve_sync_conflict", resolve_remote},
      {"sync_conflicts.remote_payload", "resolve_sync_conflict", resolve_resolved},
  };
  h.space.agree(cloud_task("t1"), 1);
  h.space.db()
      .prepare(
          "INSERT INTO sync_conflicts(task_id,remote_payload,remote_revision,conflict_paths,"
          "updated_at) VALUES('t1',?,2,'[\"task\"]','2024-01-01T00:00:00.000Z')")
      .bind(1, deep)
      .run();
  h.space.db()
      .prepare("UPDATE sync_task_state SET base_payload=? WHERE task_id='t1'")
      .bind(1, deep)
      .run();
  const std::string before = h.space.snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " read by " + c.cmd + " " + c.args.dump());
    Json reply = h.host.call(c.cmd, c.args);
    EXPECT_EQ(reply["error"], "nested deeper than 128 levels") << reply.dump().substr(0, 200);
    EXPECT_TRUE(h.space.snapshot() == before) << "the file changed";
  }
  // The host is still there and the task still syncs once the value is mended.
  h.space.db().prepare("UPDATE sync_task_state SET base_payload=NULL WHERE task_id='t1'").run();
  EXPECT_EQ(h.host.call("apply_pulled_change", decided(1, "skip"))["ok"], true);
  EXPECT_EQ(h.space.cursor(), 1);
  EXPECT_EQ(h.host.finish(), 0);
}

// The pull loop awaits each call, but nothing in the host relies on it: calls
// sent without waiting are applied in the order they were sent, so none is
// taken for a change already processed and answered ok unapplied.
TEST(SyncThroughTheHost, PulledChangesSentWithoutWaitingAreEachAppliedOrRefused) {
  for (int changes : {2, 200}) {
    SCOPED_TRACE(std::to_string(changes) + " calls in flight");
    HostOnSpace h;
    for (int i = 1; i <= changes; ++i) {
      Json request = {
          {"id", i}, {"cmd", "apply_pulled_change"}, {"args", pulled(i, "t" + std::to_string(i))}};
      h.host.send_line(request.dump());
    }
    int applied = 0;
    for (int n = 0; n < changes; ++n) {
      Json reply = h.host.read_reply();
      std::string id = "t" + std::to_string(reply["id"].get<int>());
      if (reply["ok"] != true) continue;  // refused: nothing of it may be stored
      ++applied;
      auto base = h.space.base(id);
      ASSERT_TRUE(base) << id << " answered ok but is not applied";
      EXPECT_TRUE(sync_storage::json_equal(h.space.task_payload(id), cloud_task(id))) << id;
    }
    EXPECT_EQ(h.space.count("tasks"), applied);
    EXPECT_EQ(h.space.count("sync_task_state"), applied);
    EXPECT_EQ(applied, changes);
    EXPECT_EQ(h.space.cursor(), changes);
  }
}

// A data file that has another name (a hard link) may be a file outside the
// data folder under that name: every command that takes a data file as a
// plain file refuses it as it refuses a symbolic link, and writes nothing.
TEST(DataFilesInTheHost, AFileWithAnotherNameIsRefusedLikeALink) {
  HostOnSpace h;
  fs::path notes = h.space.folder() / "notes.db";
  fs::copy_file(local_space::testing::migrated_template(local_space::kSchemaVersion), notes);
  TempDir elsewhere;
  fs::create_hard_link(h.space.path(), elsewhere / "account.db");
  fs::create_hard_link(notes, elsewhere / "notes.db");
  const std::string account_before = h.space.snapshot();
  const std::string account_db = "sqlite:" + h.space.path().filename().string();
  const Json account = {{"accountId", kAccountId}};
  struct Case {
    const char* cmd;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"prepare_account_space", account, "账号数据文件无效"},
      {"preview_local_import", account, "本地或账号数据库不存在"},
      {"import_local_space", account, "本地或账号数据库不存在"},
      {"apply_pulled_change", pulled(1, "t1"),
       "无法打开账号数据：the database file has other names (hard links) or is not a plain file"},
      {"inspect_local_space", Json::object(), "本机数据文件无效。"},
      {"plugin:sql|load",
       {{"db", "sqlite:notes.db"}},
       "database file notes.db is not a regular file: links and special files are not opened"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h.host.call(c.cmd, c.args)["error"], c.error) << c.cmd;
  }
  EXPECT_EQ(h.host.call("plugin:sql|load", {{"db", account_db}})["error"],
            "database file " + h.space.path().filename().string() +
                " is not a regular file: links and special files are not opened");
  EXPECT_EQ(h.space.snapshot(), account_before);
  EXPECT_EQ(h.space.count("tasks"), 0);

  // With the other names gone the same files are served again.
  fs::remove(elsewhere / "account.db");
  fs::remove(elsewhere / "notes.db");
  EXPECT_EQ(h.host.call("apply_pulled_change", pulled(1, "t1"))["ok"], true);
  EXPECT_EQ(h.host.call("preview_local_import", account)["ok"], true);
}

TEST(SyncThroughTheHost, AHostKilledDuringAPullLeavesEachChangeWholeOrAbsent) {
  constexpr int kKillAfter = 300;
  HostOnSpace h;
  std::atomic<int> sent = 0;
  std::atomic<int> answered = 0;
  std::atomic<int> succeeded = 0;
  // One change at a time, each awaited before the next, as the pull loop
  // sends them.
  std::thread pull([&] {
    try {
      // Until the kill: however late it comes on a busy machine, it lands
      // while the pull still runs.
      for (int i = 1;; ++i) {
        sent = i;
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
  EXPECT_LE(cursor, sent.load());
  for (int i = 1; i <= sent; ++i) {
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
