/*
 * Exercises the two record writers against a real bound account file. A base upsert must replace
 * revision and payload whatever the order, storing JSON with sorted keys. A conflict upsert must
 * replace every column of the single row and give it a later timestamp.
 */
#include "sync_storage/sync_records.h"

#include <gtest/gtest.h>

#include <thread>

#include "sync_storage/sync_fixture.h"

namespace norvel::sync_storage {
namespace {

using testing::BoundSpace;

TEST(SyncRecords, BaseIsOverwrittenWhateverItsRevisionAndStoredSorted) {
  BoundSpace space;
  Json nested = Json::parse(R"({"title":"x","id":"t1","subtasks":[{"title":"s","id":"a"}]})");
  save_sync_base(space.db(), "t1", 9, nested);
  // Keys come back sorted at every level, inside subtask objects too.
  EXPECT_EQ(space.text("SELECT base_payload FROM sync_task_state WHERE task_id=?", "t1"),
            R"({"id":"t1","subtasks":[{"id":"a","title":"s"}],"title":"x"})");
  // Revision 3 after 9 still overwrites, and a none payload is stored as NULL.
  save_sync_base(space.db(), "t1", 3, std::nullopt);
  EXPECT_EQ(space.int64("SELECT server_revision FROM sync_task_state"), 3);
  EXPECT_EQ(space.int64("SELECT base_payload IS NULL FROM sync_task_state"), 1);
  EXPECT_EQ(space.count("sync_task_state"), 1);
}

TEST(SyncRecords, AConflictIsReplacedWholeAndMovesForward) {
  BoundSpace space;
  ConflictRecord first{.paths = {"title", "subtasks.a.title"},
                       .base = Json::parse(R"({"b":1,"a":2})"),
                       .local = std::nullopt,
                       .remote = Json::parse("{}"),
                       .suggested = Json::parse("[]"),
                       .remote_revision = 4};
  save_sync_conflict(space.db(), "t1", first);
  // coalesce is needed because local_payload is NULL, and || with NULL would make the whole result
  // NULL.
  EXPECT_EQ(space.text("SELECT base_payload||'|'||coalesce(local_payload,'NULL')||'|'||"
                       "remote_payload||'|'||suggested_payload||'|'||remote_revision||'|'||"
                       "conflict_paths FROM sync_conflicts WHERE task_id=?",
                       "t1"),
            R"({"a":2,"b":1}|NULL|{}|[]|4|["title","subtasks.a.title"])");
  std::string first_time =
      *space.text("SELECT updated_at FROM sync_conflicts WHERE task_id=?", "t1");
  // The 5 ms pause lets the millisecond stamp ('%f' gives three decimals) differ between the two
  // writes.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A default record has no payloads and no paths, so it shows that old values are cleared rather
  // than kept.
  save_sync_conflict(space.db(), "t1", ConflictRecord{.remote_revision = 2});
  EXPECT_EQ(space.count("sync_conflicts"), 1);
  EXPECT_EQ(space.text("SELECT conflict_paths FROM sync_conflicts WHERE task_id=?", "t1"), "[]");
  EXPECT_EQ(
      space.int64("SELECT count(*) FROM sync_conflicts WHERE base_payload IS NULL AND "
                  "remote_payload IS NULL AND suggested_payload IS NULL AND remote_revision=2"),
      1);
  // Both stamps share one fixed ISO format, so comparing them as text orders them by time.
  EXPECT_GT(*space.text("SELECT updated_at FROM sync_conflicts WHERE task_id=?", "t1"), first_time);
}

}  // namespace
}  // namespace norvel::sync_storage
