/*
 * Tests rebase_push_conflict on a fixture where t1 was agreed at revision 2, a conflict row exists
 * and three edits are queued, the middle one standing for the refused push. One test runs each
 * combination of present and absent remote and merged payloads and checks task, base, outbox and
 * conflict afterwards. The other shows that each refusal leaves the snapshot unchanged.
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

// t1 agreed at revision 2, then three edits queued; the middle one was
// pushed and refused.
struct RebaseFixture {
  RebaseFixture() {
    space.agree(cloud_task("t1", "base"), 2);
    // A bare conflict row exists so that each successful rebase can be seen to delete it.
    space.db().execute_script(
        "INSERT INTO sync_conflicts VALUES('t1',NULL,NULL,NULL,NULL,1,'[]','2000-01-01')");
    for (const char* title : {"one", "two", "three"}) space.update(cloud_task("t1", title));
    queued = space.outbox("t1");
  }
  // The rebase names the middle row and passes the last row's sequence as newest_sequence, which
  // require_newest_sequence compares against the outbox.
  PushRebase rebase(std::optional<Json> remote, std::optional<Json> merged) {
    return {.account_id = kAccountId,
            .task_id = "t1",
            .operation_id = queued[1].operation_id,
            .remote_revision = 5,
            .remote_payload = std::move(remote),
            .merged_payload = std::move(merged),
            .newest_sequence = queued.back().sequence};
  }
  std::string run(const PushRebase& r) {
    return failure_of([&] { rebase_push_conflict(space.data_dir(), r); });
  }
  BoundSpace space;
  std::vector<testing::QueuedRow> queued;
};

TEST(Rebase, OverEveryPresenceOfMergedAndRemote) {
  Json remote = cloud_task("t1", "remote");
  Json merged = cloud_task("t1", "merged");
  // remote_reordered holds remote's members inserted in reverse order; json_equal must count it
  // equal to remote, so that case clears the outbox instead of keeping a row.
  Json remote_reordered = Json::object();
  for (auto it = remote.rbegin(); it != remote.rend(); ++it)
    remote_reordered[it.key()] = it.value();
  struct Case {
    const char* name;
    std::optional<Json> remote;
    std::optional<Json> merged;
    // True when the middle row should be the only row left, carrying merged, and false when the
    // outbox should be empty with the task set to remote.
    bool keeps_operation;
  };
  const Case cases[] = {
      {"both deleted", std::nullopt, std::nullopt, false},
      {"equal but reordered", remote, remote_reordered, false},
      {"merged deleted", remote, std::nullopt, true},
      {"remote deleted", std::nullopt, merged, true},
      {"both present", remote, merged, true},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh fixture, since a rebase changes outbox, base and conflict.
    RebaseFixture f;
    ASSERT_EQ(f.run(f.rebase(c.remote, c.merged)), "") << c.name;
    auto left = f.space.outbox("t1");
    if (c.keeps_operation) {
      ASSERT_EQ(left.size(), 1u) << c.name;
      // The kept row keeps the middle row's sequence, so its place in the queue holds although the
      // rows around it are gone.
      EXPECT_EQ(left[0].sequence, f.queued[1].sequence) << c.name;
      EXPECT_TRUE(json_equal(left[0].payload, c.merged)) << c.name;
      EXPECT_TRUE(json_equal(f.space.task_payload("t1"), c.merged)) << c.name;
    } else {
      EXPECT_TRUE(left.empty()) << c.name;
      EXPECT_TRUE(json_equal(f.space.task_payload("t1"), c.remote)) << c.name;
    }
    // In every case the base becomes remote at revision 5, even where the task holds the merged
    // version.
    EXPECT_EQ(f.space.base("t1")->revision, 5) << c.name;
    EXPECT_TRUE(json_equal(f.space.base("t1")->payload, c.remote)) << c.name;
    EXPECT_EQ(f.space.count("sync_conflicts"), 0) << c.name;
    f.space.expect_invariants();
  }
}

TEST(Rebase, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(RebaseFixture&, PushRebase&)> setup;
    std::string error;
  };
  const Case cases[] = {
      {"operation gone", [](RebaseFixture&, PushRebase& r) { r.operation_id = "gone"; },
       "待同步操作已不存在"},
      {"operation of another task",
       [](RebaseFixture& f, PushRebase& r) {
         // An operation that exists but belongs to t9 is refused like one that does not exist.
         f.space.create(cloud_task("t9"));
         r.operation_id = f.space.outbox("t9")[0].operation_id;
       },
       "待同步操作已不存在"},
      // The page merged the local task as it was before this edit.
      {"edit queued after the merge was computed",
       [](RebaseFixture& f, PushRebase&) { f.space.update(cloud_task("t1", "typed meanwhile")); },
       "待同步操作已变化，请重试。"},
      {"merged task of another id",
       [](RebaseFixture&, PushRebase& r) { r.merged_payload = cloud_task("t2"); },
       "云端任务编号不匹配"},
  };
  for (const Case& c : cases) {
    RebaseFixture f;
    PushRebase r = f.rebase(cloud_task("t1", "remote"), cloud_task("t1", "merged"));
    c.setup(f, r);
    // The snapshot is taken after setup, so only the rebase's own effects are checked.
    std::string before = f.space.snapshot();
    EXPECT_EQ(f.run(r), c.error) << c.name;
    EXPECT_EQ(f.space.snapshot(), before) << c.name;
    f.space.expect_invariants();
  }
}

}  // namespace
}  // namespace norvel::sync_storage
