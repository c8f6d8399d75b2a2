/*
 * Tests the three local space commands against a notes.db built in a fresh temporary folder. The
 * fixture builds the file through testing::create_local_space and fills it from a sample script.
 * Each command runs through error_of, so a refusal is compared with its exact CommandError text.
 * After each refusal the tests check that notes.db is unchanged byte for byte and that no backups
 * folder appeared. They cover missing, non-regular, bound, pending-sync and non-database files,
 * then the counts, the backup name and contents, the cleanup of a killed backup, and clear's
 * guards on changed counts and on a held write lock.
 */
#include "local_space/local_space_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "core/json_text.h"
#include "db/connection.h"
#include "db/migrate.h"
#include "db/test_util.h"
#include "local_space/test_schema.h"

namespace norvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Each call opens its own connection, so the count sees only what is committed in the file. The
// table name is pasted into the SQL, so it must be a plain table name written in the test.
std::int64_t count_rows(const fs::path& file, const std::string& table) {
  auto c = db::Connection::open({.path = file});
  auto s = c.prepare("SELECT count(*) FROM " + table);
  s.step();
  return s.int64(0);
}

// Any exception other than CommandError escapes and fails the test, so a wrong exception type is
// never mistaken for a refusal. A command that returns normally yields "(no error)".
std::string error_of(const std::function<void()>& command) {
  try {
    command();
  } catch (const CommandError& error) {
    return error.what();
  }
  return "(no error)";
}

class LocalSpaceTest : public ::testing::Test {
 protected:
  fs::path notes() const { return dir_.path() / "notes.db"; }
  const fs::path& folder() const { return dir_.path(); }

  // Hands back the open connection. Callers that drop it at once have closed it before the command
  // under test opens the file.
  db::Connection create_notes() { return testing::create_local_space(notes()); }

  // The connection lives only for this scope, so it is closed before any command runs. On the
  // sample script, inspect counts {2, 3, 8}.
  void fill() {
    auto c = create_notes();
    c.execute_script(testing::kSampleLocalSpace);
  }

  // Runs inspect, backup and clear in that order. Clear gets a default summary, which is enough
  // because every caller expects a refusal before any counts are compared.
  std::vector<std::string> all_three_errors() {
    return {
        error_of([&] { inspect_local_space(folder()); }),
        error_of([&] { backup_local_space(folder()); }),
        error_of([&] { clear_local_space(folder(), {}); }),
    };
  }

  // A new temporary folder per test serves as the data folder.
  TempDir dir_;
};

TEST_F(LocalSpaceTest, MissingFileFailsEveryCommandAndCreatesNothing) {
  // The message carries the OS error text and its code. The emptiness check after the loop shows
  // that no command created notes.db or anything else.
  for (const std::string& error : all_three_errors()) {
    EXPECT_EQ(error, "无法读取本机数据文件：No such file or directory (os error 2)");
  }
  EXPECT_TRUE(fs::is_empty(folder()));
}

TEST_F(LocalSpaceTest, OnlyARegularFileIsOpened) {
  TempDir elsewhere;
  testing::create_local_space(elsewhere.path() / "notes.db");
  // A directory, a symlink to a valid local space elsewhere, and a FIFO. The symlink case shows
  // that even a link to a proper file is refused, not followed.
  const std::vector<std::function<void()>> invalid = {
      [&] { fs::create_directory(notes()); },
      [&] { fs::create_symlink(elsewhere.path() / "notes.db", notes()); },
      [&] { ASSERT_EQ(::mkfifo(notes().c_str(), 0600), 0); },
  };
  for (const auto& make : invalid) {
    make();
    for (const std::string& error : all_three_errors()) EXPECT_EQ(error, "本机数据文件无效。");
    EXPECT_FALSE(fs::exists(folder() / "backups"));
    // fs::remove deletes the link itself rather than its target, and removes the still-empty
    // directory. This lets the next kind be created under the same name.
    fs::remove(notes());
  }
}

TEST_F(LocalSpaceTest, BoundSpaceOrPendingSyncIsRefusedBeforeAnythingIsWritten) {
  // A single row in either table is enough: a bound account in sync_identity, or a pending
  // operation in sync_outbox.
  const char* marks[] = {
      "INSERT INTO sync_identity (singleton, server_url, account_id) VALUES (1, 'https://s', 'a')",
      "INSERT INTO sync_outbox (operation_id, task_id, created_at) VALUES ('o', 't1', 'x')",
  };
  for (const char* mark : marks) {
    // The previous round removed notes.db, so each round builds and fills a new file.
    fill();
    create_notes().execute_script(mark);
    // The snapshot is taken after the mark is committed. Every refusal must leave exactly these
    // bytes.
    std::string before = read_file(notes());
    for (const std::string& error : all_three_errors()) {
      EXPECT_EQ(error, "检测到账号或待同步数据，已停止操作。") << mark;
    }
    EXPECT_EQ(read_file(notes()), before);
    EXPECT_FALSE(fs::exists(folder() / "backups"));
    fs::remove(notes());
  }
}

TEST_F(LocalSpaceTest, FileThatIsNoLocalSpaceFailsTheIdentityCheck) {
  { std::ofstream(notes()) << "not a database, but long enough to have a header..........."; }
  EXPECT_EQ(error_of([&] { inspect_local_space(folder()); }),
            "无法检查本机空间身份：file is not a database");
}

TEST_F(LocalSpaceTest, InspectCountsTasksSubtasksAndFourHistoryTables) {
  create_notes();
  // A freshly created file counts zero in all three fields.
  EXPECT_EQ(inspect_local_space(folder()), (LocalSpaceSummary{0, 0, 0}));
  fill();
  // history: 2 days + 2 tasks + 1 subtask + 3 events; observations do not count
  EXPECT_EQ(inspect_local_space(folder()), (LocalSpaceSummary{2, 3, 8}));
  // The dump shows to_json's fixed member order: taskCount, subtaskCount, historyCount.
  EXPECT_EQ(to_json(inspect_local_space(folder())).dump(),
            R"({"taskCount":2,"subtaskCount":3,"historyCount":8})");
}

TEST_F(LocalSpaceTest, BackupWritesACopyIntoTheBackupsFolder) {
  fill();
  // Observations are added so the backup can be shown to carry history_observations, a table
  // inspect does not count.
  create_notes().execute_script(testing::kSampleObservation);
  std::string before = read_file(notes());
  std::string first = backup_local_space(folder());
  std::string second = backup_local_space(folder());

  // A version-4 UUID in lowercase hex: the third group starts with 4 and the fourth with 8, 9, a
  // or b.
  const std::regex name(
      "notes-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.db");
  for (const std::string& path : {first, second}) {
    EXPECT_EQ(fs::path(path).parent_path(), folder() / "backups");
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), name)) << path;
    EXPECT_EQ(count_rows(path, "tasks"), 2);
    // The observation and migration-record checks show the backup copies the whole file, not just
    // the counted tables.
    EXPECT_EQ(count_rows(path, "history_observations"),
              count_rows(notes(), "history_observations"));
    EXPECT_EQ(count_rows(path, "_vela_migrations"), count_rows(notes(), "_vela_migrations"));
  }
  EXPECT_NE(first, second);
  EXPECT_EQ(read_file(notes()), before);
}

TEST_F(LocalSpaceTest, BackupRemovesWhatAKilledBackupLeftAndNothingElse) {
  fill();
  fs::create_directories(folder() / "backups");
  // A leftover in the exact shape a killed backup leaves, together with its -journal file.
  const fs::path left =
      folder() / "backups" / "notes-0b7f3a2e-5c1d-4e8f-9a6b-2d4c8e1f3a5b.db.partial";
  const fs::path journal = left.string() + "-journal";
  { std::ofstream(left) << "half a backup"; }
  { std::ofstream(journal) << "its journal"; }
  // Near misses that must survive: a finished backup with the same uuid, a partial file not
  // starting with notes-, and a notes- file that is not .db.partial.
  const std::string kept[] = {"notes-0b7f3a2e-5c1d-4e8f-9a6b-2d4c8e1f3a5b.db", "mine.db.partial",
                              "notes-copy.txt"};
  for (const std::string& name : kept) std::ofstream(folder() / "backups" / name) << name;

  std::string path = backup_local_space(folder());
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(journal));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(folder() / "backups" / name)) << name;
  EXPECT_EQ(count_rows(path, "tasks"), 2);
  // Under its final name only: no partial file of its own is left.
  for (const auto& entry : fs::directory_iterator(folder() / "backups")) {
    std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("notes-") && name.find(".db.partial") != std::string::npos)
        << name;
  }
}

TEST_F(LocalSpaceTest, BackupFailuresNameTheirStep) {
  fill();
  { std::ofstream(folder() / "backups") << "a file where the folder should be"; }
  EXPECT_EQ(error_of([&] { backup_local_space(folder()); }),
            "无法创建备份目录：Not a directory (os error 20)");

  // A data folder whose name is not valid text cannot name a backup.
  fs::path odd = folder() / "odd\xff";
  fs::create_directory(odd);
  fs::copy_file(notes(), odd / "notes.db");
  EXPECT_EQ(error_of([&] { backup_local_space(odd); }), "备份路径无效。");
  EXPECT_TRUE(fs::is_empty(odd / "backups"));
}

TEST_F(LocalSpaceTest, ClearEmptiesTheSevenTablesAndKeepsTheRest) {
  fill();
  create_notes().execute_script(testing::kSampleObservation);
  std::int64_t observations = count_rows(notes(), "history_observations");
  std::int64_t migrations = count_rows(notes(), "_vela_migrations");
  // The expected counts come from a fresh inspect, as when the user confirms what they were shown.
  clear_local_space(folder(), inspect_local_space(folder()));
  for (const char* table : {"tasks", "subtasks", "task_events", "history_subtasks", "history_tasks",
                            "history_days", "local_command_receipts"}) {
    EXPECT_EQ(count_rows(notes(), table), 0) << table;
  }
  // Observations and migration records are outside the seven cleared tables and must survive.
  EXPECT_EQ(count_rows(notes(), "history_observations"), observations);
  EXPECT_EQ(count_rows(notes(), "_vela_migrations"), migrations);
  EXPECT_EQ(inspect_local_space(folder()), (LocalSpaceSummary{0, 0, 0}));
}

TEST_F(LocalSpaceTest, ClearRefusesWhenTheCountsChanged) {
  fill();
  LocalSpaceSummary seen = inspect_local_space(folder());
  // The third task raises taskCount from 2 to 3 after the counts were taken, so the confirmed
  // summary no longer matches.
  create_notes().execute_script(
      "INSERT INTO tasks (id, title, created_at, updated_at) VALUES ('t3', 'new', 'x', 'x')");
  std::string before = read_file(notes());
  EXPECT_EQ(error_of([&] { clear_local_space(folder(), seen); }),
            "本机数据已变化，请重新检查数量后再确认。");
  EXPECT_EQ(read_file(notes()), before);
}

TEST_F(LocalSpaceTest, ClearWaitsForAWriterAndFailsWithoutTouchingTheFile) {
  fill();
  auto writer = db::Connection::open({.path = notes()});
  // BEGIN IMMEDIATE holds the write lock on another connection. Clear must give up with the lock
  // error rather than block forever.
  writer.execute_script("BEGIN IMMEDIATE");
  EXPECT_EQ(error_of([&] {
              clear_local_space(folder(), {2, 3, 8});
            }),
            "无法锁定本机数据：database is locked");
  // The lock is released so inspect can show that clear left all the counts at {2, 3, 8}.
  writer.execute_script("ROLLBACK");
  EXPECT_EQ(inspect_local_space(folder()), (LocalSpaceSummary{2, 3, 8}));
}

// The argument reader of `expected`.
TEST(LocalSpaceSummaryReader, ReadsObjectsAndArraysOfThreeIntegers) {
  struct Case {
    const char* json;
    const char* result;  // the summary as an array, or the reader's text
  };
  // Extra members are ignored and member order does not matter. Names are case-sensitive.
  // 9223372036854775808 is one past the signed 64-bit maximum, and a float or a string is rejected
  // even when the other members are valid.
  const Case cases[] = {
      {R"({"taskCount": 2, "subtaskCount": 3, "historyCount": 10})", "[2,3,10]"},
      {R"({"historyCount": -1, "extra": "x", "taskCount": 0, "subtaskCount": 9223372036854775807})",
       "[0,9223372036854775807,-1]"},
      {"[1, 2, 3]", "[1,2,3]"},
      {R"({"taskCount": 2, "subtaskCount": 3})", "missing field `historyCount`"},
      {R"({"TaskCount": 2, "subtaskCount": 3, "historyCount": 1})", "missing field `taskCount`"},
      {"[1, 2]", "invalid length 2, expected struct LocalSpaceSummary with 3 elements"},
      {"[]", "invalid length 0, expected struct LocalSpaceSummary with 3 elements"},
      {"[1, 2, 3, 4]", "invalid length 4, expected fewer elements in array"},
      {"[1, 2.5, 3]", "invalid type: floating point `2.5`, expected i64"},
      {R"({"taskCount": 1, "subtaskCount": 2, "historyCount": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"taskCount": "1", "subtaskCount": 2, "historyCount": 3})",
       "invalid type: string \"1\", expected i64"},
      // Faults are reported in the order of the text; a missing field last.
      {R"({"historyCount": 0.5, "taskCount": "1"})",
       "invalid type: floating point `0.5`, expected i64"},
      {R"({"taskCount": 1, "subtaskCount": 2, "taskCount": 1, "historyCount": 3})",
       "duplicate field `taskCount`"},
      {R"({"subtaskCount": 2, "subtaskCount": null})", "duplicate field `subtaskCount`"},
      {"null", "invalid type: null, expected struct LocalSpaceSummary"},
      {"7", "invalid type: integer `7`, expected struct LocalSpaceSummary"},
  };
  for (const Case& c : cases) {
    std::string result;
    try {
      LocalSpaceSummary s = read_local_space_summary(parse_json(c.json));
      // A success becomes a compact array, so successes and reader errors compare against a single
      // string.
      result = Json::array({s.task_count, s.subtask_count, s.history_count}).dump();
    } catch (const std::invalid_argument& error) {
      result = error.what();
    }
    EXPECT_EQ(result, c.result) << c.json;
  }
}

}  // namespace
}  // namespace norvel
