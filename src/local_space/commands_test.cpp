// Applying the front end's commands: one INSERT into local_task_commands is
// one edit with its receipt, all or nothing.
#include <gtest/gtest.h>

#include "local_space/store_fixture.h"

namespace norvel::local_space {
namespace {

using testing::Command;
using testing::dump;
using testing::Json;
using testing::Store;
using testing::subtask;
using testing::task;

// A task scheduled for the day of the commands with two subtasks.
void create_task_with_subtasks(Store& store, int first_done = 0, int second_done = 0) {
  // The subtasks travel inside the create_task payload. The third and fourth arguments of subtask
  // set completed and sort_order, as the expectations in the tests below read back.
  Json payload = task("t1", "Plan", "2024-03-01");
  payload["subtasks"] =
      Json::array({subtask("s1", "t1", first_done, 0), subtask("s2", "t1", second_done, 1)});
  // occurred_at and operation_id are given here. The tests' own commands leave them out, and their
  // receipts read 2024-03-01T02:00:00.000Z, so this creation stays apart from them.
  store.run({.kind = "create_task",
             .task_id = "t1",
             .payload = payload,
             .occurred_at = "2024-03-01T01:00:00.000Z",
             .operation_id = "create-t1"});
}

// Everything a command can leave behind, for "nothing changed" checks.
std::string everything(Store& store) {
  // Each table is dumped whole under its own name, so two results match only if no row changed in
  // any listed table, queues and history included.
  std::string out;
  for (const char* table :
       {"tasks", "subtasks", "local_command_receipts", "history_days", "history_tasks",
        "history_subtasks", "task_events", "sync_outbox", "local_task_commands", "history_commands",
        "history_observations", "sync_apply_guard"}) {
    out += std::string(table) + ":\n" + dump(store, std::string("SELECT * FROM ") + table);
  }
  return out;
}

// The fixture's helpers forward to the free functions with store_. Tests that need a new store per
// case call the free functions directly.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::pin_time_zone(); }
  void create_task_with_subtasks(int first_done = 0, int second_done = 0) {
    local_space::create_task_with_subtasks(store_, first_done, second_done);
  }
  std::string everything() { return local_space::everything(store_); }

  Store store_;
};

TEST_F(CommandTest, EachKindIsAppliedWithItsReceipt) {
  struct Case {
    const char* name;
    Command command;
    const char* query;
    const char* expected;
  };
  // edited changes the title, date, body, important flag and updated_at. details adds a list that
  // keeps s2 (now done and first), drops s1 and adds s9.
  Json edited = task("t1", "Plan B", "2024-03-02");
  edited["body"] = "notes";
  edited["important"] = true;
  edited["updated_at"] = "2024-03-01T03:00:00.000Z";
  Json details = edited;
  details["subtasks"] = Json::array({subtask("s2", "t1", 1, 0), subtask("s9", "t1", 0, 1)});
  Json renamed = subtask("s1", "t1", 1, 0);
  renamed["title"] = "renamed";

  const Case cases[] = {
      {"create_task",
       {.kind = "create_task", .task_id = "t2", .payload = task("t2", "New", "2024-03-01")},
       "SELECT id, title, scheduled_date, completed, updated_at FROM tasks WHERE id = 't2'",
       "t2|New|2024-03-01|0|2024-03-01T01:00:00.000Z\n"},
      {"update_task",
       {.kind = "update_task", .task_id = "t1", .payload = edited},
       "SELECT title, body, scheduled_date, important, updated_at,"
       " (SELECT count(*) FROM subtasks) FROM tasks",
       "Plan B|notes|2024-03-02|1|2024-03-01T03:00:00.000Z|2\n"},
      {"update_details",
       {.kind = "update_details", .task_id = "t1", .payload = details},
       "SELECT t.title, t.completed, t.updated_at, group_concat(s.id || '=' || s.completed)"
       " FROM tasks t JOIN (SELECT * FROM subtasks ORDER BY id) s ON s.task_id = t.id",
       "Plan B|0|2024-03-01T03:00:00.000Z|s2=1,s9=0\n"},
      {"create_subtask",
       {.kind = "create_subtask", .task_id = "t1", .payload = subtask("s3", "t1", 0, 7)},
       "SELECT id, task_id, sort_order FROM subtasks WHERE id = 's3'",
       "s3|t1|7\n"},
      {"update_subtask",
       {.kind = "update_subtask", .task_id = "t1", .subtask_id = "s1", .payload = renamed},
       "SELECT title, completed FROM subtasks WHERE id = 's1'",
       "renamed|1\n"},
      {"delete_task",
       {.kind = "delete_task", .task_id = "t1"},
       "SELECT (SELECT count(*) FROM tasks), (SELECT count(*) FROM subtasks)",
       "0|0\n"},
      {"delete_subtask",
       {.kind = "delete_subtask", .task_id = "t1", .subtask_id = "s2"},
       "SELECT group_concat(id) FROM subtasks",
       "s1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new Store holding t1 with open subtasks s1 and s2, so no case sees
    // another's changes.
    Store store;
    local_space::create_task_with_subtasks(store);
    Command command = c.command;
    // Every case uses operation id "op", so the receipt query below finds only this command.
    command.operation_id = "op";
    // run yields 1 when the command was applied.
    EXPECT_EQ(store.run(command), 1);
    EXPECT_EQ(dump(store, c.query), c.expected);
    // The receipt repeats the command's fields and shows a missing subtask_id as NULL. It records
    // only whether a payload was present, so it reads 0 for delete_task and delete_subtask.
    EXPECT_EQ(dump(store,
                   "SELECT operation_id, kind, task_id, subtask_id, local_date, occurred_at,"
                   " payload IS NOT NULL FROM local_command_receipts WHERE operation_id = 'op'"),
              std::string("op|") + c.command.kind + "|" + c.command.task_id + "|" +
                  c.command.subtask_id.value_or("NULL") + "|2024-03-01|2024-03-01T02:00:00.000Z|" +
                  (c.command.payload ? "1" : "0") + "\n");
    // After a command is applied, local_task_commands, history_commands and history_observations
    // are all empty, so no row of the command is left waiting.
    EXPECT_EQ(store.count("local_task_commands"), 0);
    EXPECT_EQ(store.count("history_commands"), 0);
    EXPECT_EQ(store.count("history_observations"), 0);
    // creation_subtasks and editing_subtasks are NULL in every task row once the command is done.
    EXPECT_EQ(store.int64("SELECT count(*) FROM tasks WHERE creation_subtasks IS NOT NULL"
                          " OR editing_subtasks IS NOT NULL"),
              0);
  }
}

TEST_F(CommandTest, ARepeatedCommandIsIgnoredAndAReusedOperationIdRefused) {
  store_.bind_account();
  create_task_with_subtasks();
  Command tick{.kind = "update_subtask",
               .task_id = "t1",
               .subtask_id = "s1",
               .payload = subtask("s1", "t1", 1, 0),
               .operation_id = "tick"};
  // The first tick of s1 is applied, and the snapshot taken after it is the reference for
  // everything below.
  ASSERT_EQ(store_.run(tick), 1);
  const std::string after_first = everything();

  // The same command again, with equal operation id and fields, returns 0 and leaves every listed
  // table exactly as it was.
  EXPECT_EQ(store_.run(tick), 0) << "the repeat was applied again";
  EXPECT_EQ(everything(), after_first);

  // Each reuse keeps operation id "tick" but changes one thing: the time by one millisecond, the
  // task, the subtask id to NULL, or the kind.
  Command later = tick;
  later.occurred_at = "2024-03-01T02:00:00.001Z";
  Command other_task = tick;
  other_task.task_id = "t2";
  Command no_subtask = tick;
  no_subtask.subtask_id.reset();
  Command spaced = tick;
  // dump(1) indents the same JSON, so only the payload text differs. The refusal shows that reuse
  // is judged on the text, not on the parsed value.
  spaced.payload_text = tick.payload->dump(1);
  Command deletion{
      .kind = "delete_subtask", .task_id = "t1", .subtask_id = "s1", .operation_id = "tick"};
  const std::pair<const char*, Command> reuses[] = {
      {"another time", later},         {"another task", other_task},
      {"subtask id NULL", no_subtask}, {"payload differing in whitespace only", spaced},
      {"another kind", deletion},
  };
  for (const auto& [name, command] : reuses) {
    SCOPED_TRACE(name);
    // refusal yields the error text. The state must stay as it was after the first tick.
    EXPECT_EQ(store_.refusal(command), "操作编号已用于其他修改");
    EXPECT_EQ(everything(), after_first);
  }
}

TEST_F(CommandTest, CreatingAnExistingTaskIsOnlyARepeatOfThisFilesOwnCreation) {
  create_task_with_subtasks();
  // The composer saves again after an uncertain first attempt: same id and
  // creation time, new operation, changed content.
  Json again = task("t1", "Plan, edited", "2024-03-01");
  again["category"] = "study";
  again["sort_order"] = -3;
  again["updated_at"] = "2024-03-01T04:00:00.000Z";
  again["subtasks"] = Json::array({subtask("s2", "t1", 1, 0)});
  // This is taken as a repeat of this store's own creation: the task row and its subtask list are
  // replaced, and a second create_task receipt is written.
  ASSERT_EQ(store_.run({.kind = "create_task", .task_id = "t1", .payload = again}), 1);
  EXPECT_EQ(dump(store_, "SELECT title, category, sort_order, completed, updated_at FROM tasks"),
            "Plan, edited|study|-3|1|2024-03-01T04:00:00.000Z\n");
  EXPECT_EQ(dump(store_, "SELECT id FROM subtasks"), "s2\n");
  EXPECT_EQ(store_.int64("SELECT count(*) FROM local_command_receipts WHERE kind = 'create_task'"),
            2);

  Json other_time = again;
  // A created_at one millisecond later no longer matches the recorded creation, so the id counts
  // as taken.
  other_time["created_at"] = "2024-03-01T01:00:00.001Z";
  EXPECT_EQ(store_.refusal({.kind = "create_task", .task_id = "t1", .payload = other_time}),
            "任务编号已被使用");

  // A task that came from sync or import has no creation receipt here.
  store_.db().execute_script(
      "INSERT INTO tasks (id, title, created_at, updated_at)"
      " VALUES ('t9', 'synced', '2024-03-01T01:00:00.000Z', '2024-03-01T01:00:00.000Z')");
  // The snapshot is taken after the direct insert, so the check below covers only the refused
  // command.
  const std::string before = everything();
  // t9 has no create_task receipt in this store, so its creation is refused and nothing is
  // written.
  EXPECT_EQ(store_.refusal({.kind = "create_task", .task_id = "t9", .payload = task("t9")}),
            "任务编号已被使用");
  EXPECT_EQ(everything(), before);
}

TEST_F(CommandTest, RefusedCommandsChangeNothing) {
  create_task_with_subtasks();
  store_.bind_account();
  store_.db().execute_script(
      "INSERT INTO tasks (id, title, created_at, updated_at) VALUES ('t2', 'other', 'x', 'x');"
      "INSERT INTO subtasks (id, task_id, title, created_at) VALUES ('u1', 't2', 'theirs', 'x');");
  // Each payload breaks one rule: a category outside the allowed three, an urgent flag of 2, no
  // title, and a subtask id u1 that already belongs to t2.
  Json bad_category = task("t1");
  bad_category["category"] = "home";
  Json bad_flag = task("t1");
  bad_flag["urgent"] = 2;
  Json missing_title = task("t3");
  missing_title.erase("title");
  Json clash = task("t1");
  clash["subtasks"] = Json::array({subtask("u1", "t1")});

  // Refusals come either from the command handling (unknown kind, mismatched or missing payload
  // id, absent task or subtask) or from the table constraints, which report in SQLite's own words.
  const struct {
    const char* name;
    Command command;
    const char* message;
  } cases[] = {
      {"unknown kind",
       {.kind = "rename_task", .task_id = "t1", .payload = task("t1")},
       "unknown task command"},
      {"missing task",
       {.kind = "update_task", .task_id = "nope", .payload = task("nope")},
       "任务不存在，修改未保存"},
      {"missing task on delete",
       {.kind = "delete_task", .task_id = "nope"},
       "任务不存在，修改未保存"},
      {"subtask of another task",
       {.kind = "update_subtask",
        .task_id = "t1",
        .subtask_id = "u1",
        .payload = subtask("u1", "t1", 1)},
       "子任务不存在，修改未保存"},
      {"missing subtask",
       {.kind = "delete_subtask", .task_id = "t1", .subtask_id = "s7"},
       "子任务不存在，修改未保存"},
      {"subtask id owned by another task",
       {.kind = "update_details", .task_id = "t1", .payload = clash},
       "UNIQUE constraint failed: subtasks.id"},
      {"category outside the three",
       {.kind = "update_task", .task_id = "t1", .payload = bad_category},
       "CHECK constraint failed: category IS NULL OR category IN ('work', 'life', 'study')"},
      {"flag outside 0 and 1",
       {.kind = "update_task", .task_id = "t1", .payload = bad_flag},
       "CHECK constraint failed: urgent IN (0, 1)"},
      {"missing title",
       {.kind = "create_task", .task_id = "t3", .payload = missing_title},
       "NOT NULL constraint failed: tasks.title"},
      {"payload id differing from the command's task",
       {.kind = "create_task", .task_id = "t3", .payload = task("t4")},
       "create_task payload id differs from task_id"},
      {"payload without id",
       {.kind = "create_task", .task_id = "t3", .payload = Json::object()},
       "create_task payload id differs from task_id"},
  };
  // One snapshot serves all cases, since each refusal must leave everything exactly as it was.
  const std::string before = everything();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store_.refusal(c.command), c.message);
    EXPECT_EQ(everything(), before);
  }
}

// A task with subtasks is completed exactly when all its subtasks are, as
// long as it keeps at least one.
TEST_F(CommandTest, CompletionFollowsTheSubtasks) {
  // done asks for completed = 1. details_without_list has no subtasks member and asks for 0.
  // details_all_done lists s1 and s2, both done.
  Json done = task("t1", "Plan", "2024-03-01");
  done["completed"] = 1;
  Json details_without_list = done;
  details_without_list.erase("subtasks");
  details_without_list["completed"] = 0;
  Json details_all_done = task("t1", "Plan", "2024-03-01");
  details_all_done["subtasks"] = Json::array({subtask("s1", "t1", 1), subtask("s2", "t1", 1)});

  // Each case starts a new store with s1 and s2 completed as first_done and second_done say, runs
  // its commands in order, then reads the task's flag.
  const struct {
    const char* name;
    int first_done, second_done;
    std::vector<Command> commands;
    int expected;
  } cases[] = {
      {"update_task cannot reopen a task whose subtasks are done",
       1,
       1,
       {{.kind = "update_task", .task_id = "t1", .payload = task("t1", "Plan", "2024-03-01")}},
       1},
      {"update_task cannot complete a task with an open subtask",
       1,
       0,
       {{.kind = "update_task", .task_id = "t1", .payload = done}},
       0},
      {"update_details with every listed subtask done",
       0,
       0,
       {{.kind = "update_details", .task_id = "t1", .payload = details_all_done}},
       1},
      {"update_details without a subtasks member takes the payload's flag",
       1,
       1,
       {{.kind = "update_details", .task_id = "t1", .payload = details_without_list}},
       0},
      {"an open subtask added to a completed task reopens it",
       1,
       1,
       {{.kind = "create_subtask", .task_id = "t1", .payload = subtask("s3", "t1")}},
       0},
      {"ticking the last open subtask completes the task",
       1,
       0,
       {{.kind = "update_subtask",
         .task_id = "t1",
         .subtask_id = "s2",
         .payload = subtask("s2", "t1", 1)}},
       1},
      {"deleting the only open subtask completes the task",
       1,
       0,
       {{.kind = "delete_subtask", .task_id = "t1", .subtask_id = "s2"}},
       1},
      {"deleting every subtask keeps the last state",
       1,
       1,
       {{.kind = "delete_subtask", .task_id = "t1", .subtask_id = "s2"},
        {.kind = "delete_subtask", .task_id = "t1", .subtask_id = "s1"}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    local_space::create_task_with_subtasks(store, c.first_done, c.second_done);
    for (const Command& command : c.commands) store.run(command);
    EXPECT_EQ(store.int64("SELECT completed FROM tasks"), c.expected);
  }
}

TEST_F(CommandTest, UpdatedAtIsThePayloadsOrTheClocksAsTheSubtasksDecide) {
  // Only the year is compared with 'now', since the test cannot know the exact moment the
  // statement stamps.
  const std::string clock = "strftime('%Y', updated_at) = strftime('%Y', 'now')";
  // Created without subtasks: the payload's time.
  store_.run({.kind = "create_task", .task_id = "t0", .payload = task("t0")});
  EXPECT_EQ(store_.text("SELECT updated_at FROM tasks WHERE id = 't0'"),
            "2024-03-01T01:00:00.000Z");
  // Created with subtasks: the statement's clock.
  create_task_with_subtasks();
  // Creation with subtasks stamps updated_at from the clock, not from the payload's 01:00.
  EXPECT_EQ(store_.int64("SELECT " + clock + " FROM tasks WHERE id = 't1'"), 1);

  Json details = task("t1", "Plan", "2024-03-01");
  details["updated_at"] = "2024-03-01T05:00:00.000Z";
  details["subtasks"] = Json::array({subtask("s1", "t1", 1)});
  // update_details with a subtasks list still takes the payload's updated_at, 05:00.
  store_.run({.kind = "update_details", .task_id = "t1", .payload = details});
  EXPECT_EQ(store_.text("SELECT updated_at FROM tasks WHERE id = 't1'"),
            "2024-03-01T05:00:00.000Z");

  // Deleting the last subtask leaves the time alone.
  store_.run({.kind = "delete_subtask", .task_id = "t1", .subtask_id = "s1"});
  EXPECT_EQ(store_.text("SELECT updated_at FROM tasks WHERE id = 't1'"),
            "2024-03-01T05:00:00.000Z");
}

TEST_F(CommandTest, UpdateDetailsMakesTheSubtasksEqualToItsList) {
  Json payload = task("t1", "Plan", "2024-03-01");
  payload["subtasks"] = Json::array(
      {subtask("s1", "t1", 0, 0), subtask("s2", "t1", 0, 1), subtask("s3", "t1", 0, 2)});
  store_.run({.kind = "create_task", .task_id = "t1", .payload = payload});

  Json edit = task("t1", "Plan", "2024-03-01");
  edit["updated_at"] = "2024-03-01T06:00:00.000Z";
  // s3 moves to the front, renamed and ticked. s1 stays second, s2 is dropped, and s4 is new with
  // a creation time of 06:00.
  Json kept1 = subtask("s3", "t1", 1, 0);
  kept1["title"] = "third, now first";
  Json kept2 = subtask("s1", "t1", 0, 1);
  Json added = subtask("s4", "t1", 0, 2, "2024-03-01T06:00:00.000Z");
  edit["subtasks"] = Json::array({kept1, kept2, added});
  store_.run({.kind = "update_details", .task_id = "t1", .payload = edit});

  // Kept subtasks keep their first created_at of 01:00, and only s4 shows 06:00. Titles come from
  // each payload, "sub <id>" unless set.
  EXPECT_EQ(dump(store_,
                 "SELECT id, title, completed, sort_order, created_at FROM subtasks"
                 " ORDER BY sort_order"),
            "s3|third, now first|1|0|2024-03-01T01:00:00.000Z\n"
            "s1|sub s1|0|1|2024-03-01T01:00:00.000Z\n"
            "s4|sub s4|0|2|2024-03-01T06:00:00.000Z\n");
  // completed is 0 because s1 is still open, though s3 is done.
  EXPECT_EQ(dump(store_, "SELECT completed, updated_at FROM tasks"),
            "0|2024-03-01T06:00:00.000Z\n");
}

TEST_F(CommandTest, SortOrdersAreTakenOnlyFromIntegers) {
  Json payload = task("t1");
  // 4.0 is a JSON real and "5" is a string, so both fall back to 0. Only s2's integer 6 is kept.
  payload["sort_order"] = 4.0;
  payload["subtasks"] = Json::array({subtask("s1", "t1"), subtask("s2", "t1")});
  payload["subtasks"][0]["sort_order"] = "5";
  payload["subtasks"][1]["sort_order"] = 6;
  store_.run({.kind = "create_task", .task_id = "t1", .payload = payload});
  EXPECT_EQ(dump(store_, "SELECT sort_order FROM tasks"), "0\n");
  EXPECT_EQ(dump(store_, "SELECT id, sort_order FROM subtasks ORDER BY id"), "s1|0\ns2|6\n");
  // No row is left behind in sync_apply_guard after the command.
  EXPECT_EQ(store_.count("sync_apply_guard"), 0);
}

// The page may write a command with any conflict clause. Under OR IGNORE a
// listed subtask of another task is not taken over, and its position must not
// be taken either.
TEST_F(CommandTest, ACommandNeverReordersAnotherTasksSubtasks) {
  create_task_with_subtasks();
  Json other = task("t2", "Other", "2024-03-01");
  other["subtasks"] = Json::array({subtask("u1", "t2", 0, 0), subtask("u2", "t2", 0, 1)});
  store_.run({.kind = "create_task", .task_id = "t2", .payload = other});

  // The edit swaps s1 and s2 and lists u1 at position 9, though u1 belongs to t2.
  Json edit = task("t1", "Plan", "2024-03-01");
  edit["subtasks"] = Json::array(
      {subtask("s1", "t1", 0, 1), subtask("s2", "t1", 0, 0), subtask("u1", "t1", 0, 9)});
  // The command is written straight into local_task_commands under INSERT OR IGNORE, as the page
  // may do, rather than through store.run.
  store_.db()
      .prepare(
          "INSERT OR IGNORE INTO local_task_commands"
          " (operation_id, kind, task_id, subtask_id, payload, local_date, occurred_at)"
          " VALUES ('edit', 'update_details', 't1', NULL, ?, '2024-03-01',"
          " '2024-03-01T02:00:00.000Z')")
      .bind(1, edit.dump())
      .run();

  // s1 and s2 take their new orders, 1 and 0. u1 stays with t2 at its own position 0, not 9.
  EXPECT_EQ(dump(store_, "SELECT id, task_id, sort_order FROM subtasks ORDER BY id"),
            "s1|t1|1\ns2|t1|0\nu1|t2|0\nu2|t2|1\n");
}

TEST_F(CommandTest, CategoryIsKeptWhenAbsentAndClearedByNull) {
  Json create = task("t1");
  create["category"] = "work";
  store_.run({.kind = "create_task", .task_id = "t1", .payload = create});
  EXPECT_EQ(store_.text("SELECT category FROM tasks"), "work");

  // Leaving category out of update_task keeps the stored value.
  Json without = task("t1", "renamed");
  without.erase("category");
  store_.run({.kind = "update_task", .task_id = "t1", .payload = without});
  EXPECT_EQ(store_.text("SELECT category FROM tasks"), "work");

  Json life = task("t1");
  life["category"] = "life";
  store_.run({.kind = "update_details", .task_id = "t1", .payload = life});
  EXPECT_EQ(store_.text("SELECT category FROM tasks"), "life");

  // task() carries a category member, which is why the erase above was needed, and its null value
  // clears the column.
  store_.run({.kind = "update_task", .task_id = "t1", .payload = task("t1")});
  EXPECT_EQ(store_.text("SELECT category FROM tasks"), std::nullopt);

  // Writers outside the commands (import, sync) set the column themselves.
  store_.db().execute_script(
      "INSERT INTO tasks (id, title, category, created_at, updated_at)"
      " VALUES ('t2', 'imported', 'study', 'x', 'x');"
      "UPDATE tasks SET title = 'renamed' WHERE id = 't2';");
  // A plain UPDATE outside the commands leaves the imported category in place.
  EXPECT_EQ(store_.text("SELECT category FROM tasks WHERE id = 't2'"), "study");
}

TEST_F(CommandTest, DeletingATaskKeepsItsReceiptsAndHistory) {
  create_task_with_subtasks();
  // Ticking s1 records a completion event before the deletion.
  store_.run({.kind = "update_subtask",
              .task_id = "t1",
              .subtask_id = "s1",
              .payload = subtask("s1", "t1", 1)});
  store_.run({.kind = "delete_task", .task_id = "t1"});
  EXPECT_EQ(store_.count("tasks"), 0);
  EXPECT_EQ(store_.count("subtasks"), 0);
  // There are three receipts, for the creation, the tick and the deletion, and all remain after
  // the task's rows are gone.
  EXPECT_EQ(store_.count("local_command_receipts"), 3);
  // history_tasks holds one row for t1, and history_subtasks two, one for each of its subtasks.
  EXPECT_EQ(store_.count("history_tasks"), 1);
  EXPECT_EQ(store_.count("history_subtasks"), 2);
  // In id order: s1's completion, then the deletion, which has no subtask id.
  EXPECT_EQ(dump(store_, "SELECT subtask_id, event_type FROM task_events ORDER BY id"),
            "s1|completion\nNULL|deleted\n");
}

}  // namespace
}  // namespace norvel::local_space
