// The test host as front-end tests drive it: a separate process speaking the
// line protocol, with the real command table and SQL bridge behind it.
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "db/test_util.h"
#include "main/host_process.h"

namespace norvel {
namespace {

namespace fs = std::filesystem;
using testing::HostProcess;
using testing::TempDir;

class TestHostTest : public ::testing::Test {
 protected:
  fs::path data_dir() const { return dir_.path() / "local.tavlo.prototype"; }

  TempDir dir_;
  HostProcess host_{NORVEL_TEST_HOST, dir_.path()};
};

TEST_F(TestHostTest, AnswersEachRequestLineWithItsId) {
  struct Case {
    const char* request;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"id": 1, "cmd": "startup_center_requested"})", R"({"id":1,"ok":true,"value":false})"},
      {R"({"id": "x", "cmd": "acknowledge_startup_center", "args": {"app": 1}})",
       R"({"id":"x","ok":true,"value":null})"},
      {R"({"id": {"n": [2]}, "cmd": "show_ready_window"})",
       R"({"id":{"n":[2]},"ok":false,"error":"找不到主窗口"})"},
      {R"({"id": 3, "cmd": "Show_Ready_Window"})",
       R"({"id":3,"ok":false,"error":"command Show_Ready_Window not found"})"},
      {R"({"id": 4, "cmd": "plugin:window|set_size", "args": {"label": "main"}})",
       R"({"id":4,"ok":false,"error":"plugin:window|set_size is not available in the test host: it has no window"})"},
      {R"({"id": 5, "cmd": "inspect_local_space"})",
       R"j({"id":5,"ok":false,"error":"无法读取本机数据文件：No such file or directory (os error 2)"})j"},
      {R"({"id": 6})",
       R"({"id":6,"ok":false,"error":"invalid request: \"cmd\" must be a string"})"},
      {R"(not json)", R"({"id":null,"ok":false,"error":"invalid request: not a JSON object"})"},
  };
  for (const Case& c : cases) {
    host_.send_line(c.request);
    EXPECT_EQ(host_.read_reply().dump(), c.reply) << c.request;
  }
  host_.send_line("   ");  // blank lines are skipped
  EXPECT_EQ(host_.finish(), 0);
  EXPECT_EQ(host_.rest(), "");
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(TestHostTest, RepliesFromWorkersAndTheMainThreadNeverInterleave) {
  // Inline calls answer on the reading thread while spawned ones answer from
  // workers; every line must still be one whole reply.
  constexpr int kPairs = 400;
  std::string batch;
  for (int i = 0; i < kPairs; ++i) {
    batch += Json({{"id", 2 * i}, {"cmd", "inspect_local_space"}}).dump() + "\n";
    batch += Json({{"id", 2 * i + 1}, {"cmd", "startup_center_requested"}}).dump() + "\n";
  }
  host_.send_line(batch);
  std::set<int> ids;
  for (int i = 0; i < 2 * kPairs; ++i) ids.insert(host_.read_reply().at("id").get<int>());
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(2 * kPairs));
  EXPECT_EQ(host_.finish(), 0);
}

TEST_F(TestHostTest, AnswersEveryCallInFlightBeforeItEnds) {
  // Spawned commands finish in any order; every one is answered before the
  // host exits on the end of its input.
  constexpr int kCalls = 40;
  for (int i = 0; i < kCalls; ++i) {
    host_.send_line(Json({{"id", i}, {"cmd", "backup_local_space"}}).dump());
  }
  EXPECT_EQ(host_.finish(), 0);
  std::set<int> ids;
  for (int i = 0; i < kCalls; ++i) {
    Json reply = host_.read_reply();
    EXPECT_FALSE(reply["ok"].get<bool>());
    ids.insert(reply["id"].get<int>());
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls));
}

constexpr const char* kNotes = "sqlite:notes.db";

// A create_task command row as the front end writes it.
Json create_task(const std::string& id, const std::string& title) {
  Json task = {{"id", id},
               {"title", title},
               {"body", ""},
               {"category", "work"},
               {"due_date", nullptr},
               {"scheduled_date", "2024-03-01"},
               {"important", 1},
               {"urgent", 0},
               {"completed", 0},
               {"sort_order", -1},
               {"created_at", "2024-03-01T01:00:00.000Z"},
               {"updated_at", "2024-03-01T01:00:00.000Z"},
               {"subtasks", Json::array()}};
  return {"op-" + id,
          "create_task",
          id,
          nullptr,
          task.dump(),
          "2024-03-01",
          "2024-03-01T01:00:00.000Z"};
}

constexpr const char* kInsertCommand =
    "INSERT INTO local_task_commands (operation_id, kind, task_id, subtask_id, payload, "
    "local_date, occurred_at) VALUES ($1, $2, $3, $4, $5, $6, $7)";

class TestHostBridgeTest : public TestHostTest {
 protected:
  Json value(const std::string& cmd, const Json& args = Json::object()) {
    Json reply = host_.call(cmd, args);
    if (!reply["ok"].get<bool>()) throw std::runtime_error(cmd + ": " + reply.dump());
    return reply["value"];
  }
  std::string error(const std::string& cmd, const Json& args = Json::object()) {
    Json reply = host_.call(cmd, args);
    if (reply["ok"].get<bool>()) throw std::runtime_error(cmd + " succeeded: " + reply.dump());
    return reply["error"].get<std::string>();
  }
  Json execute(const std::string& query, const Json& values = Json::array()) {
    return value("plugin:sql|execute", {{"db", kNotes}, {"query", query}, {"values", values}});
  }
  Json select(const std::string& query, const Json& values = Json::array()) {
    return value("plugin:sql|select", {{"db", kNotes}, {"query", query}, {"values", values}});
  }
  std::int64_t migrations() {
    return select("SELECT count(*) AS n FROM _vela_migrations")[0]["n"].get<std::int64_t>();
  }
};

TEST_F(TestHostBridgeTest, LoadCreatesAndMigratesNotesOncePerProcess) {
  // autoCreate false refuses a missing file and creates nothing.
  EXPECT_EQ(error("plugin:sql|load", {{"db", kNotes}, {"options", {{"autoCreate", false}}}}),
            "unable to open database file");
  EXPECT_FALSE(fs::exists(data_dir()));

  EXPECT_EQ(value("plugin:sql|load", {{"db", kNotes}}), kNotes);
  EXPECT_TRUE(fs::is_regular_file(data_dir() / "notes.db"));
  EXPECT_EQ(migrations(), 15);

  // Closed and loaded again, the file is not migrated again: a bookkeeping
  // row removed in between stays removed.
  execute("DELETE FROM _vela_migrations WHERE version = 15");
  EXPECT_EQ(value("plugin:sql|close", {{"db", kNotes}}), true);
  EXPECT_EQ(error("plugin:sql|select", {{"db", kNotes}, {"query", "SELECT 1"}}),
            "database sqlite:notes.db is not loaded");
  EXPECT_EQ(value("plugin:sql|load", {{"db", kNotes}, {"options", {{"autoCreate", false}}}}),
            kNotes);
  EXPECT_EQ(migrations(), 14);
}

TEST_F(TestHostBridgeTest, CommandRowsGoThroughTheTriggers) {
  value("plugin:sql|load", {{"db", kNotes}});
  EXPECT_EQ(execute(kInsertCommand, create_task("t1", "写周报")), Json::array({1, 1}));
  // The same command again is dropped by the triggers: no row changed.
  EXPECT_EQ(execute(kInsertCommand, create_task("t1", "写周报")), Json::array({0, 1}));
  // The triggers consume the command row, so its row id is used again.
  EXPECT_EQ(execute(kInsertCommand, create_task("t2", "买菜")), Json::array({1, 1}));

  Json row = select(
      "SELECT id, title, category, due_date, important, sort_order, 0.5 AS half "
      "FROM tasks WHERE id = $1",
      {"t1"});
  EXPECT_EQ(row.dump(),
            R"([{"id":"t1","title":"写周报","category":"work","due_date":null,"important":1,)"
            R"("sort_order":-1,"half":0.5}])");

  // A trigger's abort text reaches the caller unchanged, and nothing is written.
  Json update = create_task("t9", "missing");
  update[0] = "op-update";
  update[1] = "update_task";
  EXPECT_EQ(
      error("plugin:sql|execute", {{"db", kNotes}, {"query", kInsertCommand}, {"values", update}}),
      "任务不存在，修改未保存");
  EXPECT_EQ(select("SELECT count(*) AS n FROM local_command_receipts")[0]["n"], 2);
}

TEST_F(TestHostBridgeTest, RefusesOtherFilesAndCreatesNothing) {
  for (const char* url : {"sqlite:../notes.db", "sqlite:/tmp/x.db", "sqlite:tasks.db"}) {
    EXPECT_EQ(error("plugin:sql|load", {{"db", url}}),
              std::string("invalid database URL ") + url +
                  ": only sqlite:notes.db and sqlite:account-<account id>.db are allowed");
  }
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(TestHostBridgeTest, LocalSpaceCommandsSeeWhatThePageWrote) {
  value("plugin:sql|load", {{"db", kNotes}});
  execute(kInsertCommand, create_task("t1", "one"));
  Json counts = value("inspect_local_space");
  EXPECT_EQ(counts["taskCount"], 1);
  std::string backup = value("backup_local_space").get<std::string>();
  EXPECT_EQ(fs::path(backup).parent_path(), data_dir() / "backups");

  // A count that moved on since the inspection refuses the clear.
  execute(kInsertCommand, create_task("t2", "two"));
  EXPECT_EQ(error("clear_local_space", {{"expected", counts}}),
            "本机数据已变化，请重新检查数量后再确认。");
  EXPECT_TRUE(value("clear_local_space", {{"expected", value("inspect_local_space")}}).is_null());
  EXPECT_EQ(select("SELECT count(*) AS n FROM tasks")[0]["n"], 0);
}

// The cost counters the sync benchmark prints: none unless the host is
// started with them; then a write through the bridge is one commit that
// syncs the file, and a native command's own connection counts as opened.
TEST(TestHostCountersTest, CountOnlyWhenAskedAndSeeEachConnectionAndCommit) {
  TempDir dir;
  {
    HostProcess host(NORVEL_TEST_HOST, dir.path(), {"NORVEL_TEST_COUNTERS"});
    EXPECT_EQ(host.call("test:counters")["value"], nullptr);
    EXPECT_EQ(host.finish(), 0);
  }
  ::setenv("NORVEL_TEST_COUNTERS", "1", 1);
  HostProcess host(NORVEL_TEST_HOST, dir.path());
  ::unsetenv("NORVEL_TEST_COUNTERS");
  auto counters = [&] { return host.call("test:counters")["value"]; };
  auto grew = [](const Json& before, const Json& after, const char* name) {
    return after.at(name).get<std::int64_t>() - before.at(name).get<std::int64_t>();
  };
  ASSERT_TRUE(host.call("plugin:sql|load", {{"db", kNotes}})["ok"].get<bool>());

  Json before = counters();
  Json reply =
      host.call("plugin:sql|execute",
                {{"db", kNotes}, {"query", kInsertCommand}, {"values", create_task("t1", "one")}});
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
  Json after = counters();
  EXPECT_EQ(grew(before, after, "connectionOpens"), 0);
  EXPECT_EQ(grew(before, after, "commits"), 1);
  EXPECT_GE(grew(before, after, "syncs"), 1);

  ASSERT_TRUE(host.call("inspect_local_space")["ok"].get<bool>());
  Json read = counters();
  EXPECT_EQ(grew(after, read, "connectionOpens"), 1);
  EXPECT_EQ(grew(after, read, "commits"), 0);
  EXPECT_EQ(grew(after, read, "syncs"), 0);
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace norvel
