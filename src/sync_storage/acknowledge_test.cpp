/*
 * Tests acknowledge_sync_operation on spaces from the shared fixture. A task's queued operations
 * are built with create and update and acknowledged one at a time. After each one the outbox, the
 * stored base, the cursor and the space's invariants are checked. A refused acknowledgement must
 * leave the whole file unchanged.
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

TEST(Acknowledge, TheOlderOperationGoesAndItsPayloadBecomesTheBase) {
  BoundSpace space;
  space.create(cloud_task("t1", "first"));
  space.update(cloud_task("t1", "second"));
  auto queued = space.outbox("t1");
  // Sent without sort orders after a refusal of them: stored exactly as sent.
  Json sent = *queued[0].payload;
  sent.erase("sort_order");
  AcceptedOperation accepted{.account_id = kAccountId,
                             .operation_id = queued[0].operation_id,
                             .task_id = "t1",
                             .revision = 1,
                             .sequence = 99,
                             .payload = sent};
  ASSERT_EQ(failure_of([&] { acknowledge_sync_operation(space.data_dir(), accepted); }), "");
  auto left = space.outbox("t1");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].operation_id, queued[1].operation_id);
  EXPECT_EQ(space.base("t1")->revision, 1);
  EXPECT_TRUE(json_equal(space.base("t1")->payload, sent));
  // The sequence 99 carried by the acknowledgement leaves the cursor where it was.
  EXPECT_EQ(space.cursor(), 0);
  space.expect_invariants();

  // The newest one, acknowledged as a deletion at a lower revision.
  accepted.operation_id = queued[1].operation_id;
  accepted.payload = std::nullopt;
  // The base takes the acknowledged revision even when it is lower than the stored one, so 1
  // becomes 0.
  accepted.revision = 0;
  ASSERT_EQ(failure_of([&] { acknowledge_sync_operation(space.data_dir(), accepted); }), "");
  EXPECT_EQ(space.count("sync_outbox"), 0);
  EXPECT_EQ(space.base("t1")->revision, 0);
  EXPECT_EQ(space.base("t1")->payload, std::nullopt);
  space.expect_invariants();
}

TEST(Acknowledge, AnOperationNoLongerQueuedForTheTaskIsRefused) {
  BoundSpace space;
  space.agree(cloud_task("t1"), 5);
  space.create(cloud_task("t2"));
  std::string other = space.outbox("t2")[0].operation_id;
  std::string before = space.snapshot();
  // One operation id is unknown to the outbox; the other is queued for t2 but acknowledged for t1.
  // Both are refused alike.
  for (auto [op, task] : {std::pair<std::string, std::string>{"gone", "t1"}, {other, "t1"}}) {
    AcceptedOperation accepted{.account_id = kAccountId,
                               .operation_id = op,
                               .task_id = task,
                               .revision = 6,
                               .payload = cloud_task("t1", "x")};
    EXPECT_EQ(failure_of([&] { acknowledge_sync_operation(space.data_dir(), accepted); }),
              "待同步操作已不存在");
    EXPECT_EQ(space.snapshot(), before);
    space.expect_invariants();
  }
}

}  // namespace
}  // namespace norvel::sync_storage
