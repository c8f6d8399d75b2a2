#include <gtest/gtest.h>

#include "sync_storage/sync_commands.h"
#include "sync_storage/sync_fixture.h"

namespace norvel::sync_storage {
namespace {

using testing::BoundSpace;
using testing::cloud_task;
using testing::failure_of;
using testing::kAccountId;

std::optional<Json> stored(BoundSpace& space, const char* column) {
  return parse_stored_payload(
      space.text(std::string("SELECT ") + column + " FROM sync_conflicts WHERE task_id=?", "t1"));
}

TEST(PushConflict, RecordsTheStoredBaseBesideTheSentVersions) {
  BoundSpace space;
  space.agree(cloud_task("t1", "stored base"), 2);
  space.update(cloud_task("t1", "local"));
  std::string untouched = space.snapshot();
  // Without a base the page sends the task as it loaded it.
  Json loaded = *space.task_payload("t1");
  loaded["creation_subtasks"] = nullptr;
  loaded["editing_subtasks"] = nullptr;
  loaded["subtasks"][0]["extra"] = 1;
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

TEST(PushConflict, WithoutABaseOrWithACorruptOne) {
  BoundSpace space;
  PushConflict conflict{.account_id = kAccountId, .task_id = "t1", .remote_revision = 1};
  ASSERT_EQ(failure_of([&] { save_push_conflict(space.data_dir(), conflict); }), "");
  EXPECT_EQ(space.int64("SELECT base_payload IS NULL AND local_payload IS NULL AND "
                        "conflict_paths='[]' FROM sync_conflicts"),
            1);

  space.db().execute_script("INSERT INTO sync_task_state VALUES('t1',1,'{\"id\":')");
  conflict.remote_revision = 7;
  std::string before = space.snapshot();
  EXPECT_TRUE(failure_of([&] {
                save_push_conflict(space.data_dir(), conflict);
              }).starts_with("[json.exception.parse_error"));
  EXPECT_EQ(space.snapshot(), before);
}

}  // namespace
}  // namespace norvel::sync_storage
