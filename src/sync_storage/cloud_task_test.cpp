/*
 * Tests apply_cloud_task through a helper that runs each call in a transaction, committed only
 * when no error text comes back. Each test builds a BoundSpace, seeds it with agree where needed,
 * applies cloud_task payloads, then checks snapshots, stored payloads and table counts. The checks
 * cover the exact refusal for each malformed member, sort orders taken from the payload or kept,
 * completion triggers not altering the stored result, the guard row being present under every
 * write, and deletion by a missing payload. Every test ends with expect_invariants.
 */
#include "sync_storage/cloud_task.h"

#include <gtest/gtest.h>

#include "sync_storage/sync_fixture.h"

namespace norvel::sync_storage {
namespace {

using testing::BoundSpace;
using testing::cloud_task;
using testing::failure_of;
using testing::subtask;

// Applies inside a transaction as a command does: committed on success,
// rolled back on failure. Returns the error text or "".
std::string apply(BoundSpace& space, const std::string& id, const std::optional<Json>& payload) {
  // Opened before the call so that partial writes, the guard row among them, are undone when
  // commit is skipped.
  db::Transaction transaction(space.db());
  std::string error = failure_of([&] { apply_cloud_task(space.db(), id, payload); });
  if (error.empty()) transaction.commit();
  return error;
}

TEST(CloudTask, MalformedPayloadsAreRefusedWithTheirRuleAndChangeNothing) {
  // Copies a valid t1 payload and applies one mutation, so each case differs from a valid payload
  // in a single member.
  auto with = [](auto change) {
    Json t = cloud_task("t1", "new");
    change(t);
    return t;
  };
  struct Case {
    Json payload;
    std::string error;  // exact, or the prefix when it ends with "："
  };
  // The last two cases pass every member check and fail only when written: a second subtask given
  // the id t1-a, and a category the store refuses. Only the prefix of their message is fixed.
  const Case cases[] = {
      {with([](Json& t) { t.erase("category"); }), "云端任务字段无效：category"},
      {with([](Json& t) { t["due_date"] = 3; }), "云端任务字段无效：due_date"},
      {with([](Json& t) { t["important"] = true; }), "云端任务字段无效：important"},
      {with([](Json& t) { t["important"] = Json::parse("1.0"); }), "云端任务字段无效：important"},
      {with([](Json& t) { t["completed"] = 2; }), "云端任务字段无效：completed"},
      {with([](Json& t) { t.erase("updated_at"); }), "云端任务缺少字段：updated_at"},
      {with([](Json& t) { t["title"] = nullptr; }), "云端任务缺少字段：title"},
      {with([](Json& t) { t["id"] = "t2"; }), "云端任务编号不匹配"},
      {Json::array(), "云端任务编号不匹配"},
      {with([](Json& t) { t["subtasks"] = Json::object(); }), "云端子任务列表无效"},
      {with([](Json& t) {
         // A subtask naming another task as owner; the next case shows that a non-object element
         // gets the same message.
         t["subtasks"] = Json::array({Json::object({{"task_id", "other"}})});
       }),
       "云端子任务归属不匹配"},
      {with([](Json& t) { t["subtasks"] = Json::array({1}); }), "云端子任务归属不匹配"},
      {with([](Json& t) { t["subtasks"][1].erase("id"); }), "云端子任务编号无效"},
      {with([](Json& t) { t["subtasks"][1]["title"] = 1; }), "云端子任务标题无效"},
      {with([](Json& t) { t["subtasks"][1]["completed"] = true; }), "云端子任务状态无效"},
      {with([](Json& t) { t["subtasks"][1].erase("created_at"); }), "云端子任务时间无效"},
      {with([](Json& t) { t["subtasks"][1]["id"] = "t1-a"; }), "应用云端子任务失败："},
      {with([](Json& t) { t["category"] = "x"; }), "应用云端任务失败："},
  };
  // A fresh space per case, so a partial write left by one case cannot surface in a later one.
  for (const Case& c : cases) {
    BoundSpace space;
    space.agree(cloud_task("t1"), 1);
    // Taken after seeding; after the failed apply the whole store must match it again, showing the
    // rollback undid every partial write.
    std::string before = space.snapshot();
    std::string error = apply(space, "t1", c.payload);
    // For prefix cases the error must carry some detail after the colon, not just the bare prefix.
    if (c.error.ends_with("：")) {
      EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
    } else {
      EXPECT_EQ(error, c.error) << c.payload.dump();
    }
    EXPECT_EQ(space.snapshot(), before) << c.payload.dump();
    space.expect_invariants();
  }
}

TEST(CloudTask, SortOrdersComeFromThePayloadOrStayAsTheyWere) {
  BoundSpace space;
  Json fresh = cloud_task("t1");
  // A task created from a payload with no sort_order is stored with 0.
  fresh.erase("sort_order");
  ASSERT_EQ(apply(space, "t1", fresh), "");
  EXPECT_EQ(space.task_payload("t1")->at("sort_order"), 0);

  // Sets known orders: 7 for the task and 5 for its first subtask, which the later checks show is
  // t1-a.
  Json ordered = cloud_task("t1");
  ordered["sort_order"] = 7;
  ordered["subtasks"][0]["sort_order"] = 5;
  ASSERT_EQ(apply(space, "t1", ordered), "");

  // Without orders: the task and its old subtask keep theirs, a new subtask
  // gets 0; a fraction counts as absent.
  Json unordered = cloud_task("t1");
  // Json::parse keeps 3.0 as a float; a literal 3 would be an integer and would be taken as an
  // order.
  unordered["sort_order"] = Json::parse("3.0");
  unordered["subtasks"][0].erase("sort_order");
  // Replaces the second subtask with one the store has not seen, so the old second subtask is
  // deleted on apply.
  unordered["subtasks"][1] = subtask("t1-new", "t1", 0, 0);
  unordered["subtasks"][1].erase("sort_order");
  ASSERT_EQ(apply(space, "t1", unordered), "");
  // Subtasks come back sorted by sort order, so t1-new at 0 comes before t1-a at 5, even though
  // its id sorts after t1-a.
  Json stored = *space.task_payload("t1");
  EXPECT_EQ(stored["sort_order"], 7);
  EXPECT_EQ(stored["subtasks"][0]["id"], "t1-new");
  EXPECT_EQ(stored["subtasks"][0]["sort_order"], 0);
  EXPECT_EQ(stored["subtasks"][1]["id"], "t1-a");
  EXPECT_EQ(stored["subtasks"][1]["sort_order"], 5);
  EXPECT_EQ(space.count("sync_outbox"), 0);  // order changes under the guard queue nothing
  space.expect_invariants();
}

TEST(CloudTask, TheStoredTaskEqualsThePayloadDespiteTheCompletionTriggers) {
  BoundSpace space;
  Json t = cloud_task("t1");
  t["subtasks"][0]["completed"] = 1;  // every subtask done, the task itself not
  t["completed"] = 0;
  // The payload's timestamps must be stored as given, not restamped.
  t["updated_at"] = "2020-01-01T00:00:00.000Z";
  t["created_at"] = "2020-01-01T00:00:00.000Z";
  t["category"] = "work";
  t["creation_subtasks"] = "[]";  // hand-over members are never written
  ASSERT_EQ(apply(space, "t1", t), "");
  // Dropped from the expectation because it is never stored; otherwise the stored payload could
  // not compare equal.
  t.erase("creation_subtasks");
  EXPECT_TRUE(json_equal(space.task_payload("t1"), t)) << space.task_payload("t1")->dump();
  EXPECT_EQ(space.text("SELECT creation_subtasks FROM tasks WHERE id=?", "t1"), std::nullopt);

  // An existing task keeps its creation time.
  Json later = t;
  later["created_at"] = "2030-01-01T00:00:00.000Z";
  // An empty subtask list deletes every stored subtask of the task.
  later["subtasks"] = Json::array();
  ASSERT_EQ(apply(space, "t1", later), "");
  EXPECT_EQ(space.task_payload("t1")->at("created_at"), "2020-01-01T00:00:00.000Z");
  EXPECT_EQ(space.count("subtasks"), 0);
  EXPECT_EQ(space.count("sync_outbox"), 0);
  space.expect_invariants();
}

TEST(CloudTask, EveryWriteHappensWhileTheGuardRowExists) {
  BoundSpace space;
  // Records, at each watched write, how many guard rows existed at that moment.
  std::string script = "CREATE TEMP TABLE seen(guard INTEGER);";
  for (const char* event : {"INSERT ON main.tasks", "UPDATE ON main.tasks", "DELETE ON main.tasks",
                            "INSERT ON main.subtasks", "DELETE ON main.subtasks"}) {
    // A function-local static, so each of the five triggers gets a unique name.
    static int n = 0;
    script += "CREATE TEMP TRIGGER seen_" + std::to_string(++n) + " AFTER " + event +
              " BEGIN INSERT INTO seen SELECT count(*) FROM main.sync_apply_guard; END;";
  }
  space.db().execute_script(script);
  ASSERT_EQ(apply(space, "t1", cloud_task("t1")), "");
  ASSERT_EQ(apply(space, "t1", cloud_task("t1", "again")), "");
  ASSERT_EQ(apply(space, "t1", std::nullopt), "");
  // More than ten rows show the triggers fired across the three applies. A minimum of 1 means no
  // watched write ran without the guard row.
  EXPECT_GT(space.int64("SELECT count(*) FROM seen"), 10);
  EXPECT_EQ(space.int64("SELECT min(guard) FROM seen"), 1);
  space.expect_invariants();
}

TEST(CloudTask, ANullPayloadDeletesTheTaskWithoutQueueing) {
  BoundSpace space;
  space.agree(cloud_task("t1"), 1);
  ASSERT_EQ(apply(space, "t1", std::nullopt), "");
  EXPECT_EQ(space.count("tasks"), 0);
  EXPECT_EQ(space.count("subtasks"), 0);
  // Deleting a task that was never stored is no error.
  ASSERT_EQ(apply(space, "missing", std::nullopt), "");
  EXPECT_EQ(space.count("sync_outbox"), 0);
  // Deletion from the server leaves no history row.
  EXPECT_EQ(space.count("history_tasks"), 0);
  space.expect_invariants();
}

}  // namespace
}  // namespace norvel::sync_storage
