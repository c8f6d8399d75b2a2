// The account commands as the front end reaches them: through the test host's
// command table, with their exact reply shapes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "account_space/account_test_files.h"
#include "main/host_process.h"

namespace norvel {
namespace {

namespace fs = std::filesystem;
using namespace norvel::testing;

TEST(AccountCommandsInTheHost, PrepareImportAndPreviewAnswerInTheirShapes) {
  TempDir dir;
  fs::path data = dir / "local.tavlo.prototype";
  HostProcess host(NORVEL_TEST_HOST, dir.path());
  const Json account = {{"accountId", kAccount}};

  EXPECT_EQ(host.call("prepare_account_space", {{"accountId", 7}}).at("error"),
            "invalid args `accountId` for command `prepare_account_space`: invalid type: "
            "integer `7`, expected a string");
  EXPECT_EQ(host.call("preview_local_import", account).at("error"), "本地或账号数据库不存在");
  EXPECT_FALSE(fs::exists(data / "notes.db"));

  EXPECT_EQ(host.call("prepare_account_space", account).at("value").dump(),
            std::string(R"({"databaseUrl":"sqlite:account-)") + kAccount +
                R"(.db","taskCount":0,"historyCount":0,"imported":false,"canImport":true,)"
                R"("outboxCount":0})");
  // The page holds notes.db open through the SQL bridge meanwhile, as it does
  // while the local space is current.
  const Json notes = {{"db", "sqlite:notes.db"}};
  EXPECT_EQ(host.call("plugin:sql|load", notes).at("value"), "sqlite:notes.db");
  Json insert = notes;
  insert["query"] =
      "INSERT INTO tasks (id, title, created_at, updated_at) VALUES "
      "('t1', 'x', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')";
  EXPECT_TRUE(host.call("plugin:sql|execute", insert).at("ok"));
  EXPECT_EQ(host.call("preview_local_import", account).at("value").dump(),
            R"({"newTasks":1,"changedTasks":0,"unchangedTasks":0})");
  EXPECT_EQ(host.call("import_local_space", account).at("value").dump(),
            R"({"imported":1,"skipped":0})");
  Json status = host.call("prepare_account_space", account).at("value");
  EXPECT_EQ(status.at("taskCount"), 1);
  EXPECT_EQ(status.at("outboxCount"), 1);
  EXPECT_EQ(status.at("imported"), true);
  EXPECT_EQ(host.call("import_local_space", {{"accountId", kOtherAccount}}).at("error"),
            "本地或账号数据库不存在");
  EXPECT_EQ(host.finish(), 0);
}

// A local task edited between imports is copied again each time, under a new
// id; its events stay where the import that copied them put them, and no
// later import copies them a second time, whichever copy they lie under.
TEST(AccountCommandsInTheHost, ThreeImportsWithEditsBetweenThemCopyEachLocalEventOnce) {
  for (bool first_copy_takes_a_new_id : {false, true}) {
    SCOPED_TRACE(first_copy_takes_a_new_id ? "t1 taken in the account" : "t1 free");
    TempDir dir;
    fs::path data = dir / "local.tavlo.prototype";
    fs::create_directories(data);
    db::Connection local = migrated_file(data / "notes.db");
    HostProcess host(NORVEL_TEST_HOST, dir.path());
    const Json account = {{"accountId", kAccount}};
    ASSERT_EQ(host.call("prepare_account_space", account).at("ok"), true);
    db::Connection account_db = db::Connection::open({.path = data / account_file_name()});
    if (first_copy_takes_a_new_id) {
      account_db.execute_script(
          "INSERT INTO tasks (id, title, created_at, updated_at) VALUES "
          "('t1', 'already here', '2023-01-01T00:00:00.000Z', '2023-01-01T00:00:00.000Z')");
    }
    local.execute_script(R"sql(
      INSERT INTO tasks (id, title, created_at, updated_at) VALUES
        ('t1', 'one', '2024-03-01T01:00:00.000Z', '2024-03-01T01:00:00.000Z');
      INSERT INTO subtasks (id, task_id, title, created_at) VALUES
        ('s1', 't1', 'a', '2024-03-01T01:00:00.000Z');
      INSERT INTO task_events (occurred_at, local_date, task_id, subtask_id, event_type,
        before_value, after_value) VALUES
        ('2024-03-01T02:00:00.000Z', '2024-03-01', 't1', NULL, 'rescheduled', NULL, '2024-03-01'),
        ('2024-03-01T03:00:00.000Z', '2024-03-01', 't1', 's1', 'completion', '0', '1');
    )sql");
    const char* edits[] = {
        R"sql(UPDATE tasks SET title = 'one, edited' WHERE id = 't1';
          INSERT INTO task_events (occurred_at, local_date, task_id, subtask_id, event_type,
            before_value, after_value) VALUES
            ('2024-03-02T03:00:00.000Z', '2024-03-02', 't1', 's1', 'completion', '1', '0');)sql",
        R"sql(UPDATE tasks SET title = 'one, edited twice' WHERE id = 't1';
          INSERT INTO task_events (occurred_at, local_date, task_id, subtask_id, event_type,
            before_value, after_value) VALUES
            ('2024-03-03T02:00:00.000Z', '2024-03-03', 't1', NULL, 'completion', '0', '1');)sql",
        ""};
    for (const char* edit : edits) {
      EXPECT_EQ(host.call("import_local_space", account).at("value").dump(),
                R"({"imported":1,"skipped":0})");
      local.execute_script(edit);
    }
    // Three copies of t1, and each local event once among them, on the copy
    // of its subtask where it has one.
    EXPECT_EQ(count_of(account_db, "SELECT count(*) FROM tasks WHERE created_at LIKE '2024%'"), 3);
    EXPECT_EQ(count_of(account_db, "SELECT count(*) FROM task_events"), 4);
    auto events = local.prepare(
        "SELECT occurred_at, event_type, subtask_id IS NULL FROM task_events ORDER BY id");
    while (events.step()) {
      SCOPED_TRACE(events.text(0));
      auto copies = account_db.prepare(
          "SELECT count(*), count(s.id) FROM task_events e LEFT JOIN subtasks s "
          "ON s.id = e.subtask_id AND s.task_id = e.task_id "
          "WHERE e.occurred_at = ? AND e.event_type = ?");
      copies.bind(1, events.text(0)).bind(2, events.text(1)).step();
      EXPECT_EQ(copies.int64(0), 1);
      EXPECT_EQ(copies.int64(1), events.int64(2) != 0 ? 0 : 1);
    }
  }
}

TEST(AccountCommandsInTheHost, WithoutADataFolderEachNamesTheFolderItCouldNotFind) {
  // A relative XDG_DATA_HOME counts as unset, and there is no HOME.
  HostProcess host(NORVEL_TEST_HOST, "relative/data", {"HOME"});
  for (const char* command :
       {"prepare_account_space", "preview_local_import", "import_local_space"}) {
    EXPECT_EQ(host.call(command, {{"accountId", kAccount}}).at("error"),
              "无法定位数据目录：unable to resolve the application data folder: neither "
              "XDG_DATA_HOME nor HOME names an absolute folder")
        << command;
  }
  EXPECT_EQ(host.finish(), 0);
}

// The data folder holds the user's tasks, history and account files: on a
// stock system (umask 022) the commands that make it and its files make them
// for the user alone.
TEST(DataFilesInTheHost, ANewDataFolderAndItsFilesAreTheUsersAlone) {
  TempDir dir;
  fs::path data = dir / "local.tavlo.prototype";
  mode_t saved = ::umask(022);
  HostProcess host(NORVEL_TEST_HOST, dir.path());
  ::umask(saved);

  const Json notes = {{"db", "sqlite:notes.db"}};
  EXPECT_EQ(host.call("plugin:sql|load", notes).at("value"), "sqlite:notes.db");
  Json insert = notes;
  insert["query"] =
      "INSERT INTO tasks (id, title, created_at, updated_at) VALUES "
      "('t1', 'x', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')";
  EXPECT_TRUE(host.call("plugin:sql|execute", insert).at("ok"));
  EXPECT_TRUE(host.call("backup_local_space").at("ok"));
  EXPECT_TRUE(host.call("prepare_account_space", {{"accountId", kAccount}}).at("ok"));
  EXPECT_EQ(host.finish(), 0);

  // Each as "0600", so that a failure reads like ls.
  std::map<std::string, std::string> modes;
  auto mode_of = [](const fs::path& path) {
    struct stat attributes {};
    ::lstat(path.c_str(), &attributes);
    char text[8];
    std::snprintf(text, sizeof text, "%04o", attributes.st_mode & 07777);
    return std::string(text);
  };
  modes["."] = mode_of(data);
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    std::string name = fs::relative(entry.path(), data).string();
    if (name.starts_with("backups/")) name = "backups/(copy)";
    modes[name] = mode_of(entry.path());
  }
  const std::map<std::string, std::string> wanted = {
      {".", "0700"},
      {"notes.db", "0600"},
      {"backups", "0700"},
      {"backups/(copy)", "0600"},
      {std::string("account-") + kAccount + ".db", "0600"},
  };
  EXPECT_EQ(modes, wanted);
}

}  // namespace
}  // namespace norvel
