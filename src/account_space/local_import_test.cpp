// The import of the local space and its preview on real pairs of files.
#include "account_space/local_import.h"

#include <functional>

#include <gtest/gtest.h>

#include "account_space/account_space_preparation.h"
#include "account_space/account_test_files.h"
#include "core/reply.h"

namespace norvel {
namespace {

namespace fs = std::filesystem;
using namespace norvel::testing;

// Returns the text of the exception the call throws, or a marker text when it throws none, so that
// cases can compare errors as plain strings.
std::string error_of(auto&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

// Two tasks with subtasks and one without, two history days with captured
// tasks and subtasks, and three events (one about a subtask).
constexpr const char* kLocalSample = R"sql(
INSERT INTO tasks (id, title, body, created_at, updated_at, sort_order, category) VALUES
  ('t1', 'one', 'body', '2024-03-01T01:00:00.000Z', '2024-03-01T01:00:00.000Z', 0, 'work'),
  ('t2', 'two', '', '2024-03-01T02:00:00.000Z', '2024-03-01T02:00:00.000Z', 1, NULL),
  ('t3', 'three', '', '2024-03-01T03:00:00.000Z', '2024-03-01T03:00:00.000Z', 2, NULL);
INSERT INTO subtasks (id, task_id, title, completed, created_at, sort_order) VALUES
  ('s1', 't1', 'a', 1, '2024-03-01T01:00:00.000Z', 0),
  ('s2', 't1', 'b', 1, '2024-03-01T01:00:01.000Z', 1),
  ('s3', 't2', 'c', 0, '2024-03-01T02:00:00.000Z', 0),
  ('s4', 't2', 'd', 0, '2024-03-01T02:00:01.000Z', 1);
UPDATE tasks SET completed = 0, updated_at = '2024-03-01T05:00:00.000Z' WHERE id = 't1';
UPDATE tasks SET updated_at = created_at WHERE id = 't2';
INSERT INTO history_days (local_date, status, last_observed_at) VALUES
  ('2024-03-01', 'complete', '2024-03-01T10:00:00.000Z'), ('2024-03-02', 'open', NULL);
INSERT INTO history_tasks (local_date, task_id, title, body, important, urgent, completed,
  captured_at) VALUES ('2024-03-01', 't1', 'one', '', 0, 0, 0, '2024-03-01T10:00:00.000Z'),
  ('2024-03-01', 't2', 'two', '', 0, 0, 0, '2024-03-01T10:00:00.000Z');
INSERT INTO history_subtasks (local_date, task_id, subtask_id, title, completed) VALUES
  ('2024-03-01', 't1', 's1', 'a', 1);
INSERT INTO task_events (occurred_at, local_date, task_id, subtask_id, event_type, before_value,
  after_value) VALUES
  ('2024-03-01T03:00:00.000Z', '2024-03-01', 't1', NULL, 'rescheduled', NULL, '2024-03-01'),
  ('2024-03-01T04:00:00.000Z', '2024-03-01', 't1', 's1', 'completion', '0', '1'),
  ('2024-03-01T05:00:00.000Z', '2024-03-01', 't2', NULL, 'completion', '0', '1');
)sql";

// Each test gets a fresh temporary folder holding a migrated notes.db and an account space
// prepared for kServer and kAccount. The test keeps its own connection to each file open while the
// code under test opens its own.
class LocalImport : public ::testing::Test {
 protected:
  LocalImport() {
    fs::create_directories(data_dir());
    local_ = migrated_file(data_dir() / "notes.db");
    prepare_account_space(data_dir(), kServer, kAccount);
    account_ = db::Connection::open({.path = data_dir() / account_file_name()});
  }

  fs::path data_dir() const { return dir_.path() / "data"; }
  db::Connection& local() { return *local_; }
  db::Connection& account() { return *account_; }

  // Each run goes through the public entry point with its own connection, so whatever passes
  // between runs lives only in the files.
  std::string run_import() {
    return to_json(import_local_space(data_dir(), kServer, kAccount)).dump();
  }
  std::string run_preview() {
    return to_json(preview_local_import(data_dir(), kServer, kAccount)).dump();
  }
  std::int64_t account_count(const std::string& table) {
    return count_of(account(), "SELECT count(*) FROM " + table);
  }
  // Rows of the tables an import writes, as one text to compare.
  std::string account_rows() {
    // Only row counts are compared, which is enough to show that no row was added or removed.
    std::string rows;
    for (const char* table : {"tasks", "subtasks", "sync_outbox", "history_days", "history_tasks",
                              "history_subtasks", "task_events", "imported_tasks",
                              "imported_subtasks", "imported_events", "account_imports"}) {
      rows += table + std::string("=") + std::to_string(account_count(table)) + " ";
    }
    return rows;
  }

  TempDir dir_;
  std::optional<db::Connection> local_;
  std::optional<db::Connection> account_;
};

TEST_F(LocalImport, CopiesTasksHistoryAndEventsOnceAndPreviewAgrees) {
  local().execute_script(kLocalSample);
  // The file's bytes before the runs, to show afterwards that preview and import leave notes.db
  // unchanged.
  std::string notes_before = read_file(data_dir() / "notes.db");

  // With no mappings and no marker, every local task counts as new.
  EXPECT_EQ(run_preview(), R"({"newTasks":3,"changedTasks":0,"unchangedTasks":0})");
  EXPECT_EQ(run_import(), R"({"imported":3,"skipped":0})");

  // Tasks keep their ids and values (t1's completion and change time are the
  // local ones, not those the subtask trigger computed); subtasks get new ids.
  EXPECT_EQ(text_of(account(),
                    "SELECT group_concat(id || ':' || completed || ':' || updated_at "
                    "|| ':' || coalesce(category, '-'), ' ') FROM tasks ORDER BY id"),
            "t1:0:2024-03-01T05:00:00.000Z:work t2:0:2024-03-01T02:00:00.000Z:- "
            "t3:0:2024-03-01T03:00:00.000Z:-");
  // No account subtask keeps a local id such as s1, because every subtask copy gets a fresh id.
  EXPECT_EQ(account_count("subtasks WHERE id LIKE 's_'"), 0);
  EXPECT_EQ(account_count("subtasks"), 4);
  // One queued operation per copy, holding the copy exactly as the triggers
  // would build it.
  EXPECT_EQ(account_count("sync_outbox o JOIN task_payloads p ON p.task_id = o.task_id "
                          "WHERE p.payload = o.task_payload"),
            3);
  // History follows the mappings: the subtask capture and the subtask event
  // name the subtask's copy.
  EXPECT_EQ(text_of(account(),
                    "SELECT group_concat(local_date || ':' || status, ' ') FROM "
                    "history_days ORDER BY local_date"),
            "2024-03-01:complete 2024-03-02:open");
  // Both captured tasks of the complete day arrive.
  EXPECT_EQ(account_count("history_tasks"), 2);
  EXPECT_EQ(account_count("history_subtasks h JOIN imported_subtasks m ON "
                          "m.target_subtask_id = h.subtask_id AND m.source_subtask_id = 's1'"),
            1);
  EXPECT_EQ(account_count("task_events e JOIN imported_subtasks m ON "
                          "m.target_subtask_id = e.subtask_id AND m.source_subtask_id = 's1'"),
            1);
  // All three events arrive, none of them twice.
  EXPECT_EQ(account_count("task_events"), 3);
  // The import leaves exactly one marker row for notes.db.
  EXPECT_EQ(account_count("account_imports WHERE source_space = 'notes.db'"), 1);
  EXPECT_EQ(read_file(data_dir() / "notes.db"), notes_before) << "notes.db is only read";

  // Nothing changed: the same numbers, nothing written.
  std::string rows = account_rows();
  // The second preview and the second import find every task unchanged, and the import adds no row
  // to any table.
  EXPECT_EQ(run_preview(), R"({"newTasks":0,"changedTasks":0,"unchangedTasks":3})");
  EXPECT_EQ(run_import(), R"({"imported":0,"skipped":3})");
  EXPECT_EQ(account_rows(), rows);
  // Preparing the space again afterwards reports that an import was already made.
  EXPECT_TRUE(prepare_account_space(data_dir(), kServer, kAccount).imported);
}

TEST_F(LocalImport, CopiesEditedTasksAgainBesideTheirEarlierCopies) {
  local().execute_script(kLocalSample);
  // The first import copies t1, t2 and t3 under their own ids and maps each of them.
  run_import();
  // t1's title changes; t2 only swaps the order of its subtasks, which still changes its snapshot;
  // t3 is deleted locally; t4 is new; and t1 gets one new event.
  local().execute_script(R"sql(
    UPDATE tasks SET title = 'one, edited' WHERE id = 't1';
    UPDATE subtasks SET sort_order = 1 - sort_order WHERE task_id = 't2';
    DELETE FROM tasks WHERE id = 't3';
    INSERT INTO tasks (id, title, created_at, updated_at) VALUES
      ('t4', 'four', '2024-03-03T00:00:00.000Z', '2024-03-03T00:00:00.000Z');
    INSERT INTO task_events (occurred_at, local_date, task_id, event_type, after_value) VALUES
      ('2024-03-03T01:00:00.000Z', '2024-03-03', 't1', 'rescheduled', '2024-03-03');
  )sql");
  std::int64_t outbox = account_count("sync_outbox");

  // t1 and t2 count as changed and t4 as new; the deleted t3 is neither counted nor removed from
  // the account.
  EXPECT_EQ(run_preview(), R"({"newTasks":1,"changedTasks":2,"unchangedTasks":0})");
  EXPECT_EQ(run_import(), R"({"imported":3,"skipped":0})");
  // One queued operation for each of the three new copies.
  EXPECT_EQ(account_count("sync_outbox"), outbox + 3);
  // Earlier copies stay as they were; t3's copy is not deleted.
  EXPECT_EQ(text_of(account(), "SELECT title FROM tasks WHERE id = 't1'"), "one");
  // Three first copies, two second copies and t4 make six.
  EXPECT_EQ(account_count("tasks"), 6);
  std::string t1_copy = text_of(account(),
                                "SELECT target_task_id FROM imported_tasks "
                                "WHERE source_task_id = 't1'");
  // The mapping now points at the second copy, which has a random id.
  EXPECT_NE(t1_copy, "t1");
  EXPECT_EQ(text_of(account(), "SELECT title FROM tasks WHERE id = '" + t1_copy + "'"),
            "one, edited");
  // The new event arrives once, on the new copy; the old ones are not repeated.
  EXPECT_EQ(account_count("task_events"), 4);
  EXPECT_EQ(account_count("task_events WHERE task_id = '" + t1_copy + "'"), 1);

  // After this import, the three remaining local tasks all match their stored snapshots.
  EXPECT_EQ(run_preview(), R"({"newTasks":0,"changedTasks":0,"unchangedTasks":3})");
}

TEST_F(LocalImport, EventsWrittenAfterALocalClearAreNotMistakenForImportedOnes) {
  local().execute_script(kLocalSample);
  run_import();
  // What clearing the local space does: the event ids start again from 1.
  local().execute_script(R"sql(
    DELETE FROM tasks; DELETE FROM task_events; DELETE FROM history_subtasks;
    DELETE FROM history_tasks; DELETE FROM history_days;
    INSERT INTO tasks (id, title, created_at, updated_at) VALUES
      ('n1', 'new', '2024-04-01T00:00:00.000Z', '2024-04-01T00:00:00.000Z');
    INSERT INTO task_events (occurred_at, local_date, task_id, event_type, before_value,
      after_value) VALUES
      ('2024-04-01T01:00:00.000Z', '2024-04-01', 'n1', 'completion', '0', '1'),
      ('2024-04-01T02:00:00.000Z', '2024-04-01', 'n1', 'completion', '1', '0');
  )sql");
  // This sets up the premise: the new events reuse ids 1 and 2, which events of the first import
  // already had.
  ASSERT_EQ(count_of(local(), "SELECT max(id) FROM task_events"), 2);

  // Only n1 is copied; the earlier copies stay in place.
  EXPECT_EQ(run_import(), R"({"imported":1,"skipped":0})");
  EXPECT_EQ(account_count("task_events WHERE task_id = 'n1'"), 2);
  // The three earlier events plus n1's two, so events with reused ids were not taken as already
  // imported.
  EXPECT_EQ(account_count("task_events"), 5);
  // n1 is now unchanged, and its events are not copied a second time.
  EXPECT_EQ(run_import(), R"({"imported":0,"skipped":1})");
  EXPECT_EQ(account_count("task_events"), 5);
}

TEST_F(LocalImport, RecognisesTasksAndEventsOfAnImportThatLeftOnlyItsMarker) {
  local().execute_script(kLocalSample);
  // An earlier import copied t1 and t2 under their own ids (t2 with an event
  // under its own id) and recorded nothing but the marker.
  account().execute_script(R"sql(
    INSERT INTO account_imports VALUES (1, 'notes.db', '2024-03-01T06:00:00.000Z');
    INSERT INTO tasks (id, title, created_at, updated_at) VALUES
      ('t1', 'edited in the account', '2024-03-01T01:00:00.000Z', '2024-03-09T00:00:00.000Z'),
      ('t3', 'three', '2024-03-01T03:00:00.000Z', '2024-03-01T03:00:00.000Z');
    INSERT INTO task_events (id, occurred_at, local_date, task_id, subtask_id, event_type,
      before_value, after_value) VALUES
      (3, '2024-03-01T05:00:00.000Z', '2024-03-01', 't2', NULL, 'completion', '0', '1');
  )sql");
  // t1 was last changed before the marker: the same task. t3 is the same
  // except for updated_at after the marker: differing. t2 has no copy: new.
  local().execute_script(
      "UPDATE tasks SET updated_at = '2024-03-02T00:00:00.000Z' WHERE id = 't3'");
  EXPECT_EQ(run_preview(), R"({"newTasks":1,"changedTasks":1,"unchangedTasks":1})");
  // t2 and t3 are copied; t1 gets only its mapping rows.
  EXPECT_EQ(run_import(), R"({"imported":2,"skipped":1})");
  // t1 maps to the account task under its own id, which keeps the title edited in the account.
  EXPECT_EQ(text_of(account(),
                    "SELECT target_task_id FROM imported_tasks WHERE source_task_id "
                    "= 't1'"),
            "t1");
  EXPECT_EQ(text_of(account(), "SELECT title FROM tasks WHERE id = 't1'"), "edited in the account");
  // The legacy copy holds t3's own id, so t3's new copy gets another.
  EXPECT_NE(text_of(account(),
                    "SELECT target_task_id FROM imported_tasks WHERE source_task_id "
                    "= 't3'"),
            "t3");
  // Event 3 was there under its own id; events 1 and 2 (t1's) are copied.
  EXPECT_EQ(account_count("task_events"), 3);
  // All three local events are mapped, including the one found in place.
  EXPECT_EQ(account_count("imported_events"), 3);
  // After the import all three tasks have stored snapshots that match.
  EXPECT_EQ(run_preview(), R"({"newTasks":0,"changedTasks":0,"unchangedTasks":3})");
}

TEST_F(LocalImport, MergesDaysByTheirRule) {
  local().execute_script(R"sql(
    INSERT INTO history_days VALUES
      ('2024-01-01', 'complete', '2024-01-01T10:00:00.000Z', NULL),
      ('2024-01-02', 'missing', NULL, '2024-01-02T10:00:00.000Z'),
      ('2024-01-03', 'open', '2024-01-03T09:00:00.000Z', '2024-01-03T11:00:00.000Z');
  )sql");
  account().execute_script(R"sql(
    INSERT INTO history_days VALUES
      ('2024-01-01', 'open', '2024-01-01T12:00:00.000Z', '2024-01-01T13:00:00.000Z'),
      ('2024-01-02', 'missing', NULL, '2024-01-02T09:00:00.000Z');
  )sql");
  // No tasks are present; only the history_days rows take part.
  run_import();
  // The first day, complete locally and open in the account, becomes incomplete. The second day
  // keeps missing, and the third exists only locally and is copied as it is. In each case shown,
  // each time is the later of the two sides.
  EXPECT_EQ(text_of(account(),
                    "SELECT group_concat(local_date || ' ' || status || ' ' || "
                    "coalesce(last_observed_at, '-') || ' ' || coalesce(finalized_at, '-'), ' | ') "
                    "FROM history_days ORDER BY local_date"),
            "2024-01-01 incomplete 2024-01-01T12:00:00.000Z 2024-01-01T13:00:00.000Z | "
            "2024-01-02 missing - 2024-01-02T10:00:00.000Z | "
            "2024-01-03 open 2024-01-03T09:00:00.000Z 2024-01-03T11:00:00.000Z");
}

TEST_F(LocalImport, AFailureLeavesTheAccountFileAsItWasAndReleasesBothFiles) {
  std::string tasks;
  // Twelve local tasks, so the outbox fills past nine part-way through the import.
  for (int i = 0; i < 12; ++i) {
    tasks += "INSERT INTO tasks (id, title, created_at, updated_at) VALUES ('t" +
             std::to_string(10 + i) +
             "', 'x', '2024-01-01T00:00:00.000Z', "
             "'2024-01-01T00:00:00.000Z');";
  }
  local().execute_script(tasks);
  // The trigger lets nine outbox rows in and aborts the tenth insert, so the failure comes after
  // several tasks are already written.
  account().execute_script(
      "CREATE TRIGGER full_disk BEFORE INSERT ON sync_outbox "
      "WHEN (SELECT count(*) FROM sync_outbox) >= 9 BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  std::string rows = account_rows();
  // The outbox step's message followed by the trigger's text.
  EXPECT_EQ(error_of([&] { run_import(); }), "创建待同步任务失败：disk full");
  // Row counts equal to those before show that none of the earlier copies remained.
  EXPECT_EQ(account_rows(), rows);
  // Neither file is held: the attachment and the connection are gone.
  account().execute_script("BEGIN EXCLUSIVE; COMMIT");
  local().execute_script("BEGIN EXCLUSIVE; COMMIT");
}

TEST_F(LocalImport, OpeningChecksBothFilesAndTheBinding) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string account;
    std::string error;
  };
  fs::path notes = data_dir() / "notes.db";
  fs::path moved = dir_.path() / "notes-moved.db";
  // The cases run in order, and each make step builds on the files the earlier ones left, e.g. the
  // link case points at the file the case before moved away.
  const Case cases[] = {
      {"upper-case id", [] {}, "0F8FAD5B-D9CB-469F-A165-70867728950E", "账号标识无效"},
      {"no account file", [] {}, kOtherAccount, "本地或账号数据库不存在"},
      {"unbound account file",
       [&] { migrated_file(data_dir() / account_file_name(kOtherAccount)); }, kOtherAccount,
       "账号空间身份不匹配"},
      {"file of another account",
       [&] {
         // copy_file fails by default when the target exists, hence the removal first. The copy's
         // identity row still names kAccount.
         fs::remove(data_dir() / account_file_name(kOtherAccount));
         fs::copy_file(data_dir() / account_file_name(),
                       data_dir() / account_file_name(kOtherAccount));
       },
       kOtherAccount, "账号空间身份不匹配"},
      {"notes.db missing", [&] { fs::rename(notes, moved); }, kAccount, "本地或账号数据库不存在"},
      {"notes.db a link", [&] { fs::create_symlink(moved, notes); }, kAccount,
       "本地或账号数据库不存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    // Both entry points must report the same error for each case.
    EXPECT_EQ(error_of([&] { import_local_space(data_dir(), kServer, c.account); }), c.error);
    EXPECT_EQ(error_of([&] { preview_local_import(data_dir(), kServer, c.account); }), c.error);
    // notes.db, or the link standing in its place, exists in every case except the one that moved
    // it away.
    EXPECT_EQ(fs::exists(notes) || fs::is_symlink(notes), c.name != std::string("notes.db missing"))
        << "the import never creates notes.db";
  }
}

}  // namespace
}  // namespace norvel
