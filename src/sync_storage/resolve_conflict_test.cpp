/*
 * Tests resolve_sync_conflict on a fixture that agrees t1 at revision 2, queues a chosen number of
 * edits and stores a conflict whose remote is at revision 6. One test walks the cases that decide
 * whether the outbox is cleared, a queued row is kept, or a new row is queued. Another shows
 * refusals leave the snapshot unchanged, and a third that a resolution built before a newer edit
 * is refused until it carries the current newest sequence.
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

// The id the resolution passes for the row queue_operation creates when nothing is left queued.
constexpr const char* kNewOperation = "7b3e1f2a-1111-4222-8333-444455556666";

// t1 agreed at revision 2, `edits` local edits queued, and a conflict whose
// remote version (revision 6) is `remote`.
struct ResolveFixture {
  // The conflict is written straight through save_sync_conflict, with the local side taken after
  // the edits.
  ResolveFixture(int edits, std::optional<Json> remote) : remote(std::move(remote)) {
    space.agree(cloud_task("t1", "base"), 2);
    for (int i = 0; i < edits; ++i) space.update(cloud_task("t1", "local " + std::to_string(i)));
    save_sync_conflict(space.db(), "t1",
                       {.paths = {"title"},
                        .base = cloud_task("t1", "base"),
                        .local = space.task_payload("t1"),
                        .remote = this->remote,
                        .remote_revision = 6});
    queued = space.outbox("t1");
  }
  // newest_sequence left absent skips require_newest_sequence entirely.
  std::string resolve(std::string choice, std::optional<Json> resolved,
                      std::optional<std::int64_t> newest_sequence = std::nullopt) {
    ConflictResolution r{.account_id = kAccountId,
                         .task_id = "t1",
                         .choice = std::move(choice),
                         .resolved_payload = std::move(resolved),
                         .operation_id = kNewOperation,
                         .newest_sequence = newest_sequence};
    return failure_of([&] { resolve_sync_conflict(space.data_dir(), r); });
  }
  BoundSpace space;
  std::optional<Json> remote;
  std::vector<testing::QueuedRow> queued;
};

TEST(ResolveConflict, LeavesExactlyTheOperationThatBringsTheServerToTheResolvedTask) {
  Json remote = cloud_task("t1", "remote");
  Json local = cloud_task("t1", "local 1");
  // The whole local side as the page loaded it, hand-over members included.
  Json loaded_local = local;
  loaded_local["creation_subtasks"] = nullptr;
  loaded_local["editing_subtasks"] = nullptr;
  Json per_path = cloud_task("t1", "chosen");
  struct Case {
    const char* name;
    int edits;
    std::optional<Json> remote;
    std::string choice;
    std::optional<Json> resolved;
    // -1: none left; 0: a new operation; otherwise the index+1 of the kept row.
    int kept;
  };
  const Case cases[] = {
      {"choice remote, remote deleted", 2, std::nullopt, "remote", local, -1},
      {"resolved equals remote deletion", 1, std::nullopt, "resolved", std::nullopt, -1},
      {"whole remote sent as resolved", 2, remote, "resolved", remote, -1},
      {"whole local with two rows", 2, remote, "resolved", loaded_local, 2},
      {"per path without queued rows", 0, remote, "resolved", per_path, 0},
      {"resolved deletion against a present remote", 1, remote, "resolved", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    ResolveFixture f(c.edits, c.remote);
    ASSERT_EQ(f.resolve(c.choice, c.resolved), "") << c.name;
    // The expected task is the remote for the remote choice and otherwise the reduced resolution,
    // which drops loaded_local's hand-over members.
    std::optional<Json> expected_task =
        c.choice == "remote" ? c.remote : reduce_to_task_payload(c.resolved);
    EXPECT_TRUE(json_equal(f.space.task_payload("t1"), expected_task)) << c.name;
    // Whatever the choice, the base becomes the conflict's remote at revision 6.
    EXPECT_EQ(f.space.base("t1")->revision, 6) << c.name;
    EXPECT_TRUE(json_equal(f.space.base("t1")->payload, c.remote)) << c.name;
    auto left = f.space.outbox("t1");
    if (c.kept < 0) {
      EXPECT_TRUE(left.empty()) << c.name;
    } else {
      ASSERT_EQ(left.size(), 1u) << c.name;
      EXPECT_TRUE(json_equal(left[0].payload, expected_task)) << c.name;
      if (c.kept == 0) {
        EXPECT_EQ(left[0].operation_id, kNewOperation) << c.name;
      } else {
        // The kept row holds its original sequence, so its place in the queue is unchanged.
        EXPECT_EQ(left[0].sequence, f.queued[c.kept - 1].sequence) << c.name;
      }
    }
    EXPECT_EQ(f.space.count("sync_conflicts"), 0) << c.name;
    f.space.expect_invariants();
  }
}

TEST(ResolveConflict, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::string choice;
    std::optional<Json> resolved;
    bool resolve_first;
    std::string error;
  };
  const Case cases[] = {
      {"second resolution", "resolved", cloud_task("t1", "x"), true, "同步冲突已不存在"},
      {"unknown choice", "local", cloud_task("t1", "x"), false, "冲突处理方式无效"},
      {"resolved task of another id", "resolved", cloud_task("t2"), false, "云端任务编号不匹配"},
  };
  for (const Case& c : cases) {
    ResolveFixture f(1, cloud_task("t1", "remote"));
    if (c.resolve_first) {
      ASSERT_EQ(f.resolve("remote", std::nullopt), "");
    }
    std::string before = f.space.snapshot();
    EXPECT_EQ(f.resolve(c.choice, c.resolved), c.error) << c.name;
    EXPECT_EQ(f.space.snapshot(), before) << c.name;
    f.space.expect_invariants();
  }
}

// The resolution replaces the task and the newest queued row's payload: an
// edit queued after the page read the task must send the resolution back
// rather than be written over.
TEST(ResolveConflict, AResolutionBuiltBeforeANewerEditIsSentBack) {
  for (int edits : {0, 1}) {
    ResolveFixture f(edits, cloud_task("t1", "remote"));
    // read is the newest sequence the page saw: the last queued row's, or 0 when nothing was
    // queued.
    std::int64_t read = edits > 0 ? f.queued.back().sequence : 0;
    f.space.update(cloud_task("t1", "typed meanwhile"));
    std::string before = f.space.snapshot();
    // The meanwhile edit is newer than read, so the resolution is refused without a write.
    EXPECT_EQ(f.resolve("resolved", cloud_task("t1", "chosen"), read), "待同步操作已变化，请重试。")
        << edits;
    EXPECT_EQ(f.space.snapshot(), before) << edits;

    // With the current newest sequence the retry succeeds, and the meanwhile row is the one kept
    // carrying the resolution.
    ASSERT_EQ(
        f.resolve("resolved", cloud_task("t1", "chosen"), f.space.outbox("t1").back().sequence), "")
        << edits;
    EXPECT_EQ(f.space.count("sync_conflicts"), 0) << edits;
    f.space.expect_invariants();
  }
}

}  // namespace
}  // namespace norvel::sync_storage
