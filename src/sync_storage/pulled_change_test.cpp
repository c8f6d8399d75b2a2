/*
 * Tests apply_pulled_change end to end through a data directory. PullFixture builds a file at
 * cursor 10, with t1 agreed at revision 3 and two local edits queued. Its change() builds a server
 * change at revision 4 with a remote title and body. The tests cover changes at or below the
 * cursor, each decision (skip, conflict, apply, merge), every refusal with its message, and
 * conflict records when the queue moved or the task is absent. After a refusal, the snapshot must
 * match the one taken before.
 */
#include <gtest/gtest.h>

#include "sync_storage/sync_commands.h"
#include "sync_storage/sync_fixture.h"

namespace norvel::sync_storage {
namespace {

using testing::BoundSpace;
using testing::cloud_task;
using testing::failure_of;
using testing::kAccountId;

// A file at cursor 10 where t1 was agreed at revision 3 and then edited
// twice here (two queued operations).
struct PullFixture {
  PullFixture() {
    space.agree(cloud_task("t1", "base"), 3);
    // Set directly, so sequences from 11 up are new and 10 or below are old.
    space.db().execute_script("UPDATE sync_state SET change_cursor=10");
    // Each update queues one operation; merge tests name the later of the two.
    space.update(cloud_task("t1", "local 1"));
    space.update(cloud_task("t1", "local 2"));
  }
  // The sequence defaults to the first one past the cursor. operation_id, merged_payload and the
  // other optional members are left for each test to fill.
  PulledChange change(std::string decision, std::int64_t sequence = 11) {
    Json remote = cloud_task("t1", "remote");
    remote["body"] = "remote body";
    return {.account_id = kAccountId,
            .sequence = sequence,
            .task_id = "t1",
            .revision = 4,
            .remote_payload = remote,
            .decision = std::move(decision)};
  }
  std::string run(const PulledChange& c) {
    return failure_of([&] { apply_pulled_change(space.data_dir(), c); });
  }
  BoundSpace space;
};

TEST(PulledChange, AChangeAtOrBelowTheCursorIsAcceptedWithoutEffect) {
  // Includes a miscapitalized and an unknown decision: below the cursor the decision is never
  // examined.
  for (const char* decision : {"apply", "Apply", "merge", "nonsense"}) {
    // 10 is the cursor itself, so a change at the cursor counts as already processed.
    for (std::int64_t sequence : {10, 2}) {
      PullFixture f;
      std::string before = f.space.snapshot();
      EXPECT_EQ(f.run(f.change(decision, sequence)), "") << decision;
      EXPECT_EQ(f.space.snapshot(), before) << decision;
    }
  }
}

// The record keeps the task as stored here, read as JSON that the file's SQL
// builds from the columns: a title holding a byte that is never UTF-8 is kept
// with U+FFFD in its place instead of stopping the pull.
TEST(PulledChange, AConflictKeepsALocalTitleThatIsNotUtf8) {
  PullFixture f;
  // The CAST stores the bytes as TEXT without any encoding check.
  f.space.db().execute_script("UPDATE tasks SET title=CAST(x'4869c0' AS TEXT) WHERE id='t1'");
  PulledChange conflict = f.change("conflict");
  conflict.conflict_paths = {"title"};
  ASSERT_EQ(f.run(conflict), "");
  // The recorded local payload is read back, and the bad byte must appear as U+FFFD.
  EXPECT_EQ(parse_stored_payload(
                f.space.text("SELECT local_payload FROM sync_conflicts WHERE task_id=?", "t1"))
                ->at("title"),
            "Hi\xef\xbf\xbd");
  EXPECT_EQ(f.space.cursor(), 11);
}

TEST(PulledChange, DecisionsAreCarriedOutAndTheCursorMovesWithThem) {
  PullFixture f;
  // A pre-existing conflict row, used to show that skip and conflict leave a record in place.
  f.space.db().execute_script(
      "INSERT INTO sync_conflicts VALUES('t1',NULL,NULL,NULL,NULL,1,'[]','2000-01-01')");
  std::string tasks_before = f.space.snapshot();

  // skip: only the cursor moves.
  ASSERT_EQ(f.run(f.change("skip")), "");
  EXPECT_EQ(f.space.cursor(), 11);
  EXPECT_EQ(f.space.outbox("t1").size(), 2u);
  // Skip did not touch the existing conflict row.
  EXPECT_EQ(f.space.count("sync_conflicts"), 1);

  // conflict: the stored base and the current local task are recorded
  // beside the sent versions; task, base and outbox stay.
  PulledChange conflict = f.change("conflict", 12);
  conflict.conflict_paths = {"title"};
  conflict.suggested_payload = cloud_task("t1", "base");
  ASSERT_EQ(f.run(conflict), "");
  EXPECT_EQ(f.space.cursor(), 12);
  EXPECT_EQ(f.space.text("SELECT conflict_paths FROM sync_conflicts WHERE task_id=?", "t1"),
            R"(["title"])");
  // The local payload equals what is stored now, which is the second local edit.
  EXPECT_TRUE(json_equal(parse_stored_payload(f.space.text(
                             "SELECT local_payload FROM sync_conflicts WHERE task_id=?", "t1")),
                         f.space.task_payload("t1")));
  EXPECT_TRUE(json_equal(parse_stored_payload(f.space.text(
                             "SELECT base_payload FROM sync_conflicts WHERE task_id=?", "t1")),
                         cloud_task("t1", "base")));
  // Conflict does not move the base; it stays at revision 3.
  EXPECT_EQ(f.space.base("t1")->revision, 3);
  EXPECT_EQ(f.space.outbox("t1").size(), 2u);

  // apply with queued operations: refused, nothing moves.
  std::string before = f.space.snapshot();
  // Two queued operations still exist, so apply is refused and the cursor stays at 12.
  EXPECT_EQ(f.run(f.change("apply", 13)), "本机仍有待同步修改，不能覆盖云端任务");
  EXPECT_EQ(f.space.snapshot(), before);
  f.space.expect_invariants();
  (void)tasks_before;
}

TEST(PulledChange, ApplyTakesTheServersTaskAndBase) {
  BoundSpace space;
  space.agree(cloud_task("t1", "base"), 3);
  // An existing conflict row that apply must delete.
  space.db().execute_script(
      "INSERT INTO sync_conflicts VALUES('t1',NULL,NULL,NULL,NULL,1,'[]','2000-01-01')");
  // A created, a changed and a deleted task.
  Json created = cloud_task("t2", "new");
  Json changed = cloud_task("t1", "changed");
  // Sequences 1, 2 and 3 map to revisions 11, 12 and 13, so each step's cursor and base can be
  // checked.
  std::int64_t sequence = 0;
  for (auto [id, payload] : {std::pair<std::string, std::optional<Json>>{"t2", created},
                             {"t1", changed},
                             {"t1", std::nullopt}}) {
    PulledChange c{.account_id = kAccountId,
                   .sequence = ++sequence,
                   .task_id = id,
                   .revision = 10 + sequence,
                   .remote_payload = payload,
                   .decision = "apply"};
    ASSERT_EQ(failure_of([&] { apply_pulled_change(space.data_dir(), c); }), "") << id;
    // For the deletion both sides are none.
    EXPECT_TRUE(json_equal(space.task_payload(id), payload)) << id;
    // After the deletion the base row remains with revision 13 and no payload.
    EXPECT_EQ(space.base(id)->revision, 10 + sequence);
    EXPECT_TRUE(json_equal(space.base(id)->payload, payload)) << id;
    EXPECT_EQ(space.cursor(), sequence);
    EXPECT_EQ(space.count("sync_outbox"), 0);
    EXPECT_EQ(space.int64("SELECT count(*) FROM sync_conflicts WHERE task_id='" + id + "'"), 0);
    space.expect_invariants();
  }
  EXPECT_EQ(space.count("subtasks"), 2);  // t2's; t1's went with it
}

TEST(PulledChange, AMergeEqualToTheServersTaskClearsTheOutbox) {
  PullFixture f;
  PulledChange c = f.change("merge");
  // Names the newest queued operation, as the check in merge requires.
  c.operation_id = f.space.outbox("t1").back().operation_id;
  // The same task with its members in another order.
  Json reordered = Json::object();
  // Members are inserted in reverse iteration order; json_equal ignores order, so this still
  // equals the server's task.
  for (auto it = c.remote_payload->rbegin(); it != c.remote_payload->rend(); ++it) {
    reordered[it.key()] = it.value();
  }
  c.merged_payload = reordered;
  ASSERT_EQ(f.run(c), "");
  // An equal merge leaves nothing to push, so both queued operations go.
  EXPECT_EQ(f.space.outbox("t1").size(), 0u);
  EXPECT_TRUE(json_equal(f.space.task_payload("t1"), c.remote_payload));
  EXPECT_TRUE(json_equal(f.space.base("t1")->payload, c.remote_payload));
  EXPECT_EQ(f.space.cursor(), 11);
  f.space.expect_invariants();
}

TEST(PulledChange, ADifferingMergeRidesOnTheNamedOperation) {
  PullFixture f;
  std::vector<testing::QueuedRow> queued = f.space.outbox("t1");
  PulledChange c = f.change("merge");
  c.operation_id = queued.back().operation_id;
  Json merged = *c.remote_payload;
  merged["title"] = "local 2";
  merged["editing_subtasks"] = nullptr;  // a member of the loaded task, never queued
  c.merged_payload = merged;
  // A revision other than change()'s 4 shows that the base takes the change's revision.
  c.revision = 7;
  ASSERT_EQ(f.run(c), "");
  std::vector<testing::QueuedRow> left = f.space.outbox("t1");
  ASSERT_EQ(left.size(), 1u);
  // The surviving row keeps the newest operation's sequence.
  EXPECT_EQ(left[0].sequence, queued.back().sequence);
  merged.erase("editing_subtasks");
  EXPECT_TRUE(json_equal(left[0].payload, merged));
  // The stored text is the sorted compact form of the merge without editing_subtasks.
  EXPECT_EQ(f.space.text("SELECT task_payload FROM sync_outbox WHERE task_id=?", "t1"),
            payload_json_text(merged));
  EXPECT_TRUE(json_equal(f.space.task_payload("t1"), merged));
  EXPECT_EQ(f.space.base("t1")->revision, 7);
  // The base is the server's payload, not the merge.
  EXPECT_TRUE(json_equal(f.space.base("t1")->payload, c.remote_payload));
  f.space.expect_invariants();
}

TEST(PulledChange, RefusalsLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    std::function<void(PullFixture&, PulledChange&)> setup;
    std::string error;
  };
  const Case cases[] = {
      {"merge without operation", [](PullFixture&, PulledChange&) {}, "缺少待同步操作编号"},
      {"merge with another task's operation",
       [](PullFixture& f, PulledChange& c) {
         // Creating t9 queues its own operation; naming it in a change for t1 finds no matching
         // (operation, task) row.
         f.space.create(cloud_task("t9"));
         c.operation_id = f.space.outbox("t9")[0].operation_id;
       },
       "待同步操作已不存在"},
      // An edit queued after the page read the outbox: the merge lacks it.
      {"merge computed before a newer edit",
       [](PullFixture& f, PulledChange& c) {
         c.operation_id = f.space.outbox("t1").back().operation_id;
         // Queues a third operation after the named one was read, so the named one is no longer
         // the newest.
         f.space.update(cloud_task("t1", "typed meanwhile"));
       },
       "待同步操作已变化，请重试。"},
      {"decision in capitals", [](PullFixture&, PulledChange& c) { c.decision = "SKIP"; },
       "同步变更处理方式无效"},
      {"corrupt base even for skip",
       [](PullFixture& f, PulledChange& c) {
         // Invalid JSON in the base fails even skip, because the base is read before the decision.
         f.space.db().execute_script("UPDATE sync_task_state SET base_payload='{'");
         c.decision = "skip";
       },
       "[json.exception.parse_error"},
      {"no sync position row",
       [](PullFixture& f, PulledChange&) { f.space.db().execute_script("DELETE FROM sync_state"); },
       "no rows returned by a query that expected to return at least one row"},
  };
  for (const Case& c : cases) {
    PullFixture f;
    // Every case starts as a merge with a merged payload, and each setup changes only what it
    // needs.
    PulledChange change = f.change("merge");
    change.merged_payload = cloud_task("t1", "merged");
    c.setup(f, change);
    std::string before = f.space.snapshot();
    std::string error = f.run(change);
    // starts_with lets the parse error carry its position detail after the fixed prefix.
    EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
    EXPECT_EQ(f.space.snapshot(), before) << c.name;
    f.space.expect_invariants();
  }
}

// The record keeps the task as it is here beside the page's suggestion: an
// edit queued after the page decided must not be recorded under a suggestion
// that lacks it.
TEST(PulledChange, AConflictDecidedBeforeANewerEditIsSentBack) {
  PullFixture f;
  PulledChange change = f.change("conflict");
  change.conflict_paths = {"title"};
  // The newest queued sequence as the page saw it.
  change.newest_sequence = f.space.outbox("t1").back().sequence;
  // A later edit makes that sequence stale.
  f.space.update(cloud_task("t1", "typed meanwhile"));
  std::string before = f.space.snapshot();
  EXPECT_EQ(f.run(change), "待同步操作已变化，请重试。");
  EXPECT_EQ(f.space.snapshot(), before);

  // Re-read after the edit, the sequence matches and the conflict is recorded.
  change.newest_sequence = f.space.outbox("t1").back().sequence;
  ASSERT_EQ(f.run(change), "");
  EXPECT_EQ(f.space.count("sync_conflicts"), 1);
  EXPECT_EQ(f.space.cursor(), 11);

  // A task with nothing queued was read with an empty queue.
  BoundSpace space;
  space.agree(cloud_task("t2"), 1);
  // newest_sequence 0 asserts an empty queue, which holds for t2, agreed with nothing queued.
  PulledChange empty{.account_id = kAccountId,
                     .sequence = 1,
                     .task_id = "t2",
                     .revision = 2,
                     .remote_payload = cloud_task("t2", "remote"),
                     .decision = "conflict",
                     .conflict_paths = {"task"},
                     .newest_sequence = 0};
  ASSERT_EQ(failure_of([&] { apply_pulled_change(space.data_dir(), empty); }), "");
  EXPECT_EQ(space.count("sync_conflicts"), 1);
}

TEST(PulledChange, AConflictForATaskMissingHereHasNoLocalVersion) {
  BoundSpace space;
  // Nothing is stored for this id, so both local and base are none in the record.
  PulledChange c{.account_id = kAccountId,
                 .sequence = 1,
                 .task_id = "gone",
                 .revision = 2,
                 .remote_payload = cloud_task("gone"),
                 .decision = "conflict",
                 .conflict_paths = {"task"}};
  ASSERT_EQ(failure_of([&] { apply_pulled_change(space.data_dir(), c); }), "");
  EXPECT_EQ(
      space.int64("SELECT local_payload IS NULL AND base_payload IS NULL FROM sync_conflicts"), 1);
  // Recording a conflict creates neither a base row nor a task.
  EXPECT_EQ(space.count("sync_task_state"), 0);
  EXPECT_EQ(space.count("tasks"), 0);
}

}  // namespace
}  // namespace norvel::sync_storage
