// Binding and the outbox: a bound file queues the whole task after each
// local change; an unbound one never queues.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "local_space/store_fixture.h"

namespace norvel::local_space {
namespace {

using testing::Command;
using testing::dump;
using testing::Json;
using testing::Store;
using testing::subtask;
using testing::task;

// The task of the golden payloads: subtasks ordered by sort_order, then
// created_at, then id, whatever order they were listed in.
Json planned_task() {
  Json t = task("t1", "Plan \"A\"", "2024-03-01");
  t["category"] = "work";
  t["urgent"] = 1;
  t["sort_order"] = 3;
  // Subtask arguments are completed, then sort_order. They are listed out of order: s-first (order
  // 0) comes first, then s-a and s-b (order 1, same time) by id, then s-late (later time).
  t["subtasks"] = Json::array({
      subtask("s-late", "t1", 0, 1, "2024-03-01T01:00:00.002Z"),
      subtask("s-b", "t1", 0, 1, "2024-03-01T01:00:00.001Z"),
      subtask("s-a", "t1", 1, 1, "2024-03-01T01:00:00.001Z"),
      subtask("s-first", "t1", 0, 0, "2024-03-01T01:00:00.009Z"),
  });
  return t;
}

// Members follow json_object's order, the title's quotes are escaped, and updated_at is the
// update's 05:00 time.
const char* const kGoldenPayload =
    R"({"id":"t1","title":"Plan \"A\"","body":"","category":"work","due_date":null,)"
    R"("scheduled_date":"2024-03-01","important":0,"urgent":1,"completed":0,"sort_order":3,)"
    R"("created_at":"2024-03-01T01:00:00.000Z","updated_at":"2024-03-01T05:00:00.000Z",)"
    R"("subtasks":[)"
    R"({"id":"s-first","task_id":"t1","title":"sub s-first","completed":0,"sort_order":0,)"
    R"("created_at":"2024-03-01T01:00:00.009Z"},)"
    R"({"id":"s-a","task_id":"t1","title":"sub s-a","completed":1,"sort_order":1,)"
    R"("created_at":"2024-03-01T01:00:00.001Z"},)"
    R"({"id":"s-b","task_id":"t1","title":"sub s-b","completed":0,"sort_order":1,)"
    R"("created_at":"2024-03-01T01:00:00.001Z"},)"
    R"({"id":"s-late","task_id":"t1","title":"sub s-late","completed":0,"sort_order":1,)"
    R"("created_at":"2024-03-01T01:00:00.002Z"}]})";

// The front end's reordering statement: one UPDATE for a whole list.
void reorder(Store& store, const Json& ids) {
  // json_each gives each id its position in the array as the key. IS NOT skips rows already in
  // place, so only rows whose order changes are updated, which the reorder counts rely on.
  auto update = store.db().prepare(
      "UPDATE tasks SET sort_order = item.key FROM json_each(?) AS item"
      " WHERE tasks.id = item.value AND tasks.sort_order IS NOT item.key");
  update.bind(1, ids.dump());
  update.run();
}

class OutboxTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::pin_time_zone(); }

  void create_planned_task() {
    store_.run({.kind = "create_task",
                .task_id = "t1",
                .payload = planned_task(),
                .operation_id = "create"});
  }
  // An update_task as the front end sends it, with an empty subtasks list.
  void update_planned_task(const std::string& operation_id = "update") {
    // The front end sends an empty subtasks list. updated_at matches occurred_at, so the golden
    // payload carries 05:00.
    Json t = planned_task();
    t["subtasks"] = Json::array();
    t["updated_at"] = "2024-03-01T05:00:00.000Z";
    store_.run({.kind = "update_task",
                .task_id = "t1",
                .payload = t,
                .occurred_at = "2024-03-01T05:00:00.000Z",
                .operation_id = operation_id});
  }

  Store store_;
};

TEST_F(OutboxTest, AnUnboundFileQueuesNothing) {
  create_planned_task();
  update_planned_task();
  // Creation, update, reordering, a direct subtask edit and a deletion each leave the outbox empty
  // on an unbound file.
  store_.run({.kind = "create_task", .task_id = "t2", .payload = task("t2")});
  reorder(store_, Json::array({"t2", "t1"}));
  store_.db().execute_script("UPDATE subtasks SET sort_order = sort_order + 5");
  store_.run({.kind = "delete_task", .task_id = "t1"});
  EXPECT_EQ(store_.count("sync_outbox"), 0);
}

TEST_F(OutboxTest, EachCommandQueuesTheWholeTaskAfterTheEdit) {
  store_.bind_account();
  create_planned_task();
  update_planned_task();
  // Each row's created_at is the command's time; the update's occurred_at is 05:00.
  EXPECT_EQ(dump(store_, "SELECT sequence, operation_id, task_id, created_at FROM sync_outbox"),
            "1|create|t1|2024-03-01T02:00:00.000Z\n"
            "2|update|t1|2024-03-01T05:00:00.000Z\n");
  // The update carried no subtasks; the queued task holds all four.
  EXPECT_EQ(store_.text("SELECT task_payload FROM sync_outbox WHERE operation_id = 'update'"),
            kGoldenPayload);

  const Command more[] = {
      {.kind = "update_details", .task_id = "t1", .payload = planned_task()},
      {.kind = "create_subtask", .task_id = "t1", .payload = subtask("s-new", "t1", 0, 9)},
      {.kind = "update_subtask",
       .task_id = "t1",
       .subtask_id = "s-new",
       .payload = subtask("s-new", "t1", 1, 9)},
      {.kind = "delete_subtask", .task_id = "t1", .subtask_id = "s-new"},
      {.kind = "delete_task", .task_id = "t1"},
  };
  for (const Command& c : more) store_.run(c);
  // update_details keeps 4 subtasks. create_subtask adds s-new, last with order 9, so index 4
  // shows completed 0. update_subtask sets it to 1. delete_subtask returns to 4. delete_task
  // queues no payload.
  EXPECT_EQ(dump(store_,
                 "SELECT json_array_length(task_payload, '$.subtasks'),"
                 " json_extract(task_payload, '$.subtasks[4].completed')"
                 " FROM sync_outbox WHERE sequence > 2 ORDER BY sequence"),
            "4|NULL\n5|0\n5|1\n4|NULL\nNULL|NULL\n");
  // Only the deletion queues a null payload.
  EXPECT_EQ(store_.int64("SELECT count(*) FROM sync_outbox WHERE task_payload IS NULL"), 1);
}

TEST_F(OutboxTest, ARepeatedOrRefusedCommandQueuesNothing) {
  store_.bind_account();
  create_planned_task();
  // Repeating the same create with the same operation id queues nothing new. The update of a
  // missing task throws and queues nothing, so one row remains.
  create_planned_task();
  EXPECT_THROW(store_.run({.kind = "update_task", .task_id = "nope", .payload = task("nope")}),
               db::Error);
  EXPECT_EQ(store_.count("sync_outbox"), 1);
}

TEST_F(OutboxTest, ACreationWithOrdersQueuesOneRowWithTheFinalOrders) {
  store_.bind_account();
  create_planned_task();
  EXPECT_EQ(store_.count("sync_outbox"), 1);
  auto payload = Json::parse(*store_.text("SELECT task_payload FROM sync_outbox"));
  EXPECT_EQ(payload["sort_order"], 3);
  std::string order;
  for (const auto& s : payload["subtasks"]) {
    order += s["id"].get<std::string>() + "=" + std::to_string(s["sort_order"].get<int>()) + " ";
  }
  // The subtasks use the final orders from the creation, not orders before they were set.
  EXPECT_EQ(order, "s-first=0 s-a=1 s-b=1 s-late=1 ");
}

TEST_F(OutboxTest, ReorderingQueuesOneRowPerChangedRow) {
  store_.bind_account();
  for (const char* id : {"ta", "tb", "tc"}) {
    store_.run({.kind = "create_task", .task_id = id, .payload = task(id)});
  }
  const auto queued = [&] { return store_.count("sync_outbox"); };
  const std::int64_t created = queued();

  // All start at 0: tc keeps its place, tb and ta move.
  reorder(store_, Json::array({"tc", "tb", "ta"}));
  // tc keeps 0, tb moves to 1 and ta to 2, giving two rows. The next order moves all three, giving
  // three more.
  EXPECT_EQ(queued(), created + 2);
  reorder(store_, Json::array({"tb", "ta", "tc"}));
  EXPECT_EQ(queued(), created + 5);
  std::set<std::string> ids;
  // The three creations took sequences 1 to 3. Each reorder row must have its own 32-hex operation
  // id, so all five are distinct.
  for (const auto& row : store_.rows("SELECT operation_id FROM sync_outbox WHERE sequence > 3")) {
    EXPECT_TRUE(std::regex_match(*row[0], std::regex("[0-9a-f]{32}"))) << *row[0];
    ids.insert(*row[0]);
  }
  EXPECT_EQ(ids.size(), 5u);

  reorder(store_, Json::array({"tb", "ta", "tc"}));
  EXPECT_EQ(queued(), created + 5) << "an unchanged order was queued";

  // With the guard row present, the update queues nothing. The guard is removed in the same
  // transaction.
  store_.db().execute_script(
      "BEGIN; INSERT INTO sync_apply_guard (singleton) VALUES (1);"
      "UPDATE tasks SET sort_order = sort_order + 10;"
      "DELETE FROM sync_apply_guard; COMMIT;");
  EXPECT_EQ(queued(), created + 5) << "a guarded change was queued";
}

TEST_F(OutboxTest, ReorderingSubtasksQueuesTheParentWithTheNewOrders) {
  store_.bind_account();
  create_planned_task();
  // Two subtasks change (s-late 1 to 0 and s-first 0 to 3), giving two rows after the creation's
  // one. The newest payload lists s-late first and s-first last.
  store_.db().execute_script(
      "UPDATE subtasks SET sort_order = CASE id WHEN 's-late' THEN 0 WHEN 's-first' THEN 3"
      " ELSE sort_order END WHERE task_id = 't1'");
  EXPECT_EQ(store_.count("sync_outbox"), 3);
  auto last = Json::parse(
      *store_.text("SELECT task_payload FROM sync_outbox ORDER BY sequence DESC LIMIT 1"));
  EXPECT_EQ(last["subtasks"][0]["id"], "s-late");
  EXPECT_EQ(last["subtasks"][3]["id"], "s-first");
}

TEST_F(OutboxTest, TheBindingCanBeNeitherChangedNorRemoved) {
  store_.bind_account();
  const std::string bound = dump(store_, "SELECT * FROM sync_identity");
  // Even an update that sets a value to itself is refused, and a second binding hits the unique
  // constraint.
  const std::pair<const char*, const char*> attempts[] = {
      {"UPDATE sync_identity SET account_id = 'someone else'", "账号空间不可改绑"},
      {"UPDATE sync_identity SET server_url = server_url", "账号空间不可改绑"},
      {"DELETE FROM sync_identity", "账号空间不可解除绑定"},
      {"INSERT INTO sync_identity (singleton, server_url, account_id) VALUES (1, 'u', 'a')",
       "UNIQUE constraint failed: sync_identity.singleton"},
  };
  for (const auto& [sql, message] : attempts) {
    SCOPED_TRACE(sql);
    try {
      store_.db().execute_script(sql);
      ADD_FAILURE() << "accepted";
    } catch (const db::Error& e) {
      EXPECT_STREQ(e.what(), message);
    }
    // After every refused attempt, the bound row is exactly as before.
    EXPECT_EQ(dump(store_, "SELECT * FROM sync_identity"), bound);
  }
}

// Native code reads the payload of a stored task through kTaskPayloadQuery;
// it must be the trigger's text, and the documented expression's.
TEST_F(OutboxTest, NativeReadersGetTheSamePayloadAsTheTriggers) {
  store_.bind_account();
  create_planned_task();
  update_planned_task();
  store_.run({.kind = "create_task", .task_id = "t2", .payload = task("t2")});

  // Runs a query with one id parameter and returns the text of its first row.
  auto native = [&](const char* id, std::string_view sql) {
    auto q = store_.db().prepare(sql);
    q.bind(1, id);
    EXPECT_TRUE(q.step());
    return q.text(0);
  };
  const char* documented =
      "SELECT json_object('id',t.id,'title',t.title,'body',t.body,'category',t.category,"
      "'due_date',t.due_date,'scheduled_date',t.scheduled_date,'important',t.important,"
      "'urgent',t.urgent,'completed',t.completed,'sort_order',t.sort_order,'created_at',"
      "t.created_at,'updated_at',t.updated_at,'subtasks',json((SELECT json_group_array("
      "json_object('id',s.id,'task_id',s.task_id,'title',s.title,'completed',s.completed,"
      "'sort_order',s.sort_order,'created_at',s.created_at)) FROM (SELECT * FROM subtasks "
      "WHERE task_id=t.id ORDER BY sort_order,created_at,id) s))) FROM tasks t WHERE t.id=?";
  EXPECT_EQ(native("t1", kTaskPayloadQuery), kGoldenPayload);
  // The view, the spelled-out expression and the trigger's queued text must agree byte for byte.
  EXPECT_EQ(native("t1", documented), kGoldenPayload);
  EXPECT_EQ(native("t2", kTaskPayloadQuery),
            *store_.text("SELECT task_payload FROM sync_outbox WHERE task_id = 't2'"));
  // A task without subtasks carries an empty array, not null.
  EXPECT_NE(native("t2", kTaskPayloadQuery).find(R"("subtasks":[]})"), std::string::npos);

  // An unknown id gives no row at all.
  auto missing = store_.db().prepare(kTaskPayloadQuery);
  missing.bind(1, "nope");
  EXPECT_FALSE(missing.step());
}

// Between versions 7 and 13 a command queued the first form of the payload:
// no sort orders, subtasks by creation time.
TEST_F(OutboxTest, FirstFormOfTheQueuedPayload) {
  // Store(12) stops before version 13, so the triggers still queue the first form.
  Store store(12);
  store.bind_account();
  Json t = planned_task();
  t.erase("sort_order");
  store.run({.kind = "create_task", .task_id = "t1", .payload = t});
  auto payload = Json::parse(*store.text("SELECT task_payload FROM sync_outbox"));
  EXPECT_FALSE(payload.contains("sort_order"));
  std::string order;
  for (const auto& s : payload["subtasks"]) {
    EXPECT_FALSE(s.contains("sort_order"));
    order += s["id"].get<std::string>() + " ";
  }
  // The creation times put s-a and s-b (both .001) before s-late (.002) and s-first (.009).
  EXPECT_EQ(order, "s-a s-b s-late s-first ");
}

}  // namespace
}  // namespace norvel::local_space
