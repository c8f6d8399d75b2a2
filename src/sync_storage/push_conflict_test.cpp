/*
 * Exercises save_push_conflict on a BoundSpace. Each test builds stored state with agree and
 * update, then runs the command through failure_of, which gives an empty string on success and the
 * failure text otherwise. It then reads the sync_conflicts row back column by column. Snapshots
 * taken before and after a call show that a refusal changes nothing and that a success changes
 * only what the test expects.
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

// Reads one column of t1's conflict row through parse_stored_payload; the suggested_payload check
// expects a NULL column to come back as std::nullopt, and JSON columns are compared with
// json_equal.
std::optional<Json> stored(BoundSpace& space, const char* column) {
  return parse_stored_payload(
      space.text(std::string("SELECT ") + column + " FROM sync_conflicts WHERE task_id=?", "t1"));
}

TEST(PushConflict, RecordsTheStoredBaseBesideTheSentVersions) {
  BoundSpace space;
  // The base is agreed as "stored base" at revision 2 and the task is then edited, so base and
  // task differ and the test can tell which one the conflict records as its base.
  space.agree(cloud_task("t1", "stored base"), 2);
  space.update(cloud_task("t1", "local"));
  std::string untouched = space.snapshot();
  // Without a base the page sends the task as it loaded it.
  Json loaded = *space.task_payload("t1");
  // These hand-over members and the subtask's extra member must not reach the stored
  // local_payload, which is expected to equal the stored task payload that reduce_to_task_payload
  // rebuilds from this loaded copy.
  loaded["creation_subtasks"] = nullptr;
  loaded["editing_subtasks"] = nullptr;
  loaded["subtasks"][0]["extra"] = 1;
  // With no operation_id, no base is written and no queued row is removed, so the record's base
  // can only come from read_sync_base.
  PushConflict conflict{.account_id = kAccountId,
                        .task_id = "t1",
                        .local_payload = loaded,
                        .remote_payload = cloud_task("t1", "remote"),
                        .suggested_payload = std::nullopt,
                        .remote_revision = 3,
                        .paths = {"task"}};
  ASSERT_EQ(failure_of([&] { save_push_conflict(space.data_dir(), conflict); }), "");
  EXPECT_TRUE(json_equal(stored(space, "base_payload"), cloud_task("t1", "stored base")));
  EXPECT_TRUE(json_equal(stored(space, "local_payload"), space.task_payload("t1")));
  EXPECT_TRUE(json_equal(stored(space, "remote_payload"), cloud_task("t1", "remote")));
  EXPECT_EQ(stored(space, "suggested_payload"), std::nullopt);
  EXPECT_EQ(space.int64("SELECT remote_revision FROM sync_conflicts"), 3);
  // Task, base and outbox are as they were; only the conflict is new.
  space.db().execute_script("DELETE FROM sync_conflicts");
  EXPECT_EQ(space.snapshot(), untouched);
  space.expect_invariants();
}

// In an empty space there is no base and no local payload, so both columns stay NULL and the empty
// paths are stored as the text '[]'; a corrupt base must then fail the call without a write.
TEST(PushConflict, WithoutABaseOrWithACorruptOne) {
  BoundSpace space;
  PushConflict conflict{.account_id = kAccountId, .task_id = "t1", .remote_revision = 1};
  ASSERT_EQ(failure_of([&] { save_push_conflict(space.data_dir(), conflict); }), "");
  EXPECT_EQ(space.int64("SELECT base_payload IS NULL AND local_payload IS NULL AND "
                        "conflict_paths='[]' FROM sync_conflicts"),
            1);

  // The payload text of this row ends mid-object, so parsing it fails.
  space.db().execute_script("INSERT INTO sync_task_state VALUES('t1',1,'{\"id\":')");
  conflict.remote_revision = 7;
  std::string before = space.snapshot();
  EXPECT_TRUE(failure_of([&] {
                save_push_conflict(space.data_dir(), conflict);
              }).starts_with("[json.exception.parse_error"));
  // read_sync_base runs before save_sync_conflict, so the row written by the first call is neither
  // replaced nor removed.
  EXPECT_EQ(space.snapshot(), before);
}

// The push the server shows it committed is acknowledged in the conflict's
// own transaction: the conflict records what the row sent as its base, and a
// failure anywhere leaves the row, the base and the conflict table as they
// were, so that no base of that write stands without its conflict.
TEST(PushConflict, AcknowledgesTheCommittedPushInTheSameTransaction) {
  BoundSpace space;
  // Two edits are queued after the agreement: the first stands for the push the server committed,
  // the second for a later edit that must stay queued.
  space.agree(cloud_task("t1", "stored base"), 2);
  space.update(cloud_task("t1", "sent"));
  space.update(cloud_task("t1", "later"));
  auto queued = space.outbox("t1");
  const Json sent = *queued[0].payload;
  const Json remote = cloud_task("t1", "other device");
  // With operation_id set, the command checks the row is queued for t1, stores the base at
  // revision 4 with committed_payload and removes that row, all before read_sync_base builds the
  // record.
  PushConflict conflict{.account_id = kAccountId,
                        .task_id = "t1",
                        .local_payload = space.task_payload("t1"),
                        .remote_payload = remote,
                        .remote_revision = 4,
                        .paths = {"title"},
                        .operation_id = queued[0].operation_id,
                        .committed_payload = sent};

  struct Refused {
    const char* name;
    PushConflict call;
    const char* failure;  // prefix
  };
  // An operation id absent from the outbox is refused by require_queued before anything is
  // written.
  PushConflict gone = conflict;
  gone.operation_id = "not queued";
  PushConflict too_big = conflict;
  // The oversized remote payload can only be refused when the record is stored, after the base was
  // saved and the row removed; the unchanged snapshot shows those earlier writes roll back with
  // it.
  too_big.remote_payload = cloud_task("t1", std::string(17 * 1024 * 1024, 'x'));
  const Refused refused[] = {
      {"an operation no longer queued", gone, "待同步操作已不存在"},
      {"a conflict too big to store", too_big, "同步数据过大，未保存"},
  };
  // One snapshot serves both refusals, since each must leave the space exactly as before.
  const std::string before = space.snapshot();
  for (const Refused& r : refused) {
    EXPECT_TRUE(
        failure_of([&] { save_push_conflict(space.data_dir(), r.call); }).starts_with(r.failure))
        << r.name;
    EXPECT_EQ(space.snapshot(), before) << r.name;
  }

  ASSERT_EQ(failure_of([&] { save_push_conflict(space.data_dir(), conflict); }), "");
  auto left = space.outbox("t1");
  ASSERT_EQ(left.size(), 1u);
  // Only the later edit remains; the acknowledged row is gone.
  EXPECT_EQ(left[0].operation_id, queued[1].operation_id);
  EXPECT_EQ(space.base("t1")->revision, 4);
  EXPECT_TRUE(json_equal(space.base("t1")->payload, sent));
  // The conflict's base is the sent payload at revision 4, not the revision-2 base, because the
  // base is read after save_sync_base.
  EXPECT_TRUE(json_equal(stored(space, "base_payload"), sent));
  EXPECT_TRUE(json_equal(stored(space, "remote_payload"), remote));
  EXPECT_EQ(space.int64("SELECT remote_revision FROM sync_conflicts"), 4);
  space.expect_invariants();
}

}  // namespace
}  // namespace norvel::sync_storage
