/*
 * Tests the schema migrations. Each migration text is pinned by its SHA-384 digest. A new file
 * migrates once to the last version and ends with a fixed set of tables, triggers, indexes and
 * views. run_migrations must refuse tampered, unknown or half-applied records. The Store fixture
 * supplies a migrated file, optionally stopped at an earlier version, and comparing the file's
 * bytes before and after proves that a refusal or a failed migration writes nothing. The last
 * tests check column order, the single-row tables, and the sort orders that version 13 fills in.
 */
#include "local_space/migrations.h"

#include <gtest/gtest.h>

#include <set>

#include "db/test_util.h"
#include "local_space/store_fixture.h"

namespace norvel::local_space {
namespace {

using norvel::testing::read_file;
using norvel::testing::TempDir;
using testing::Store;

// Lowercase hex, two digits per byte, high nibble first: a byte 0xa5 becomes "a5".
std::string hex(const db::Checksum& digest) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto byte : digest) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// Once released, a migration text never changes: a file records these
// digests and a build whose text differs refuses the file.
TEST(SchemaMigrations, TextsArePinned) {
  // clang-format off
  const std::pair<const char*, const char*> pinned[kSchemaVersion] = {
      {"create_tasks",
       "31b69475261906f717d5b6022a63bffdbf52823f91948ebe"
       "dbf67a7fac533c46a5ea31aeaaddcfe0d25a267f8d627653"},
      {"atomic_task_creation",
       "5abc632fdc52a90c7f2cd4d927e7e634c612c1457be78dc6"
       "6719566dcaa0f96734e4003c44ae75ed59cc768df1a1fee2"},
      {"atomic_task_editing",
       "cb695bbc51187d2a20f89902be9f166e765193edecb49009"
       "152ab59b094d6de2d0ea2d51af2f23d91726ae1485ceddc4"},
      {"history_storage",
       "1d8bd0215b8513f5e772c3a39965dce15a2e86af154bd929"
       "18aef3588c517cf35e9d762b9f1ab85119f5438acd39d746"},
      {"history_observation_integrity",
       "c9989ddfbaea792f3f276d31eb1afa6240086f736cc67397"
       "499f2e7f7c3f2c854f6b51c8c261e7fa535e6fa0df6ed582"},
      {"task_category",
       "5fa30c250cc10b55cfbab78f57a9542a679908421b397486"
       "78b3716c95ff0184236d53d0ce4ffdc6d0dfea418e4f08c4"},
      {"sync_outbox",
       "75d98db283947fb3e67fb367df2f94477ffe9386ca65b685"
       "2092b2779e5f8664574c74ba764a0c62748cdf0f8e4e67f8"},
      {"account_import_marker",
       "33b950c31edfc84e5e12f091b561297bbf67ed29f5a8f655"
       "97aaa3fa2e3a6dd2e8e5c491f2f9a451a283ac5e27fb4fc6"},
      {"sync_state_and_conflicts",
       "1d8fca1b2b99872cdccca0f780516be958716fcfb6f17645"
       "1fee702f62e68eeeebddfe98d94a7e65884e838179892943"},
      {"device_history_snapshots",
       "46f75e24949d77f59142bb02c81c010e37413ae007cf9c17"
       "48b9a6c4733feb687e3f6a93693eebc9bfa6c64a95653d91"},
      {"track_imported_task_snapshots",
       "03170a6aa074090b7ee29056b4f0e243f31cfdc8b6de1618"
       "9fcd5910447715327a606737be7b5a77d31573fdff61e628"},
      {"track_imported_history",
       "7d30156d81d831675a5c95849474512e446589a458694218"
       "a350a6e0aacd3d18a54329dd406bdfaf524ecedf2a65427e"},
      {"task_sort_order",
       "776932109456de34aef0f23a2472de62ed4a0308b9f06a64"
       "05b4f7c7d93333b263166d04c0c5e24394d2412f8128fbdc"},
      {"atomic_task_order",
       "901420e6b7d4a8d6afde03d08fff2e70093594642a71e71d"
       "4d5455a7fec4505f4a4ede5fc5cf77deb128ac72c66104b8"},
      {"track_imported_event_targets",
       "1018e6e259310cbb53346de771becf37d7934ce003836db8"
       "81a2a511fe07e3dcc8104819097106602bc0e2d6e8de67c7"},
  };
  // clang-format on
  auto plugin = build_plugin_migrations();
  auto account = build_account_migrations();
  // These are assertions, so a list of the wrong length stops the test before the loop indexes
  // past it.
  ASSERT_EQ(plugin.size(), kSchemaVersion);
  ASSERT_EQ(account.size(), kSchemaVersion);
  for (std::size_t i = 0; i < kSchemaVersion; ++i) {
    // Failures inside the loop report the description of the migration at fault.
    SCOPED_TRACE(pinned[i].first);
    EXPECT_EQ(SCHEMA_MIGRATIONS[i].description, pinned[i].first);
    // The digest of the embedded text must equal the pinned digest, so any edit to a released
    // migration fails here.
    EXPECT_EQ(hex(db::sha384(SCHEMA_MIGRATIONS[i].sql)), pinned[i].second);
    // The bridge's list and the native list record the same rows.
    for (const auto* list : {&plugin, &account}) {
      // Both lists must record the same version, description, SQL and checksum; the checksum
      // equals the digest of the SQL.
      EXPECT_EQ((*list)[i].version, static_cast<std::int64_t>(i + 1));
      EXPECT_EQ((*list)[i].description, pinned[i].first);
      EXPECT_EQ((*list)[i].sql, SCHEMA_MIGRATIONS[i].sql);
      EXPECT_EQ(hex((*list)[i].checksum), pinned[i].second);
    }
  }
}

TEST(SchemaMigrations, NewFileReachesTheLastVersionOnceWithTheFinalObjects) {
  TempDir dir;
  auto path = dir / "notes.db";
  {
    // Only this first open may create the file. The scope closes the connection before the file's
    // bytes are read.
    auto db = db::Connection::open({.path = path, .create_if_missing = true});
    db::run_migrations(db, build_plugin_migrations());
  }
  std::string after_first = read_file(path);
  auto db = db::Connection::open({.path = path});
  db::run_migrations(db, build_plugin_migrations());
  // A second run over an up-to-date file must be a no-op down to the bytes.
  EXPECT_EQ(read_file(path), after_first) << "a second run changed the file";

  auto rows = db.prepare(
      "SELECT version, description, success, execution_time FROM _vela_migrations"
      " ORDER BY version");
  // Each version appears exactly once, in order, marked successful with a real execution time
  // rather than -1.
  for (std::size_t i = 0; i < kSchemaVersion; ++i) {
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.int64(0), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(rows.text(1), SCHEMA_MIGRATIONS[i].description);
    EXPECT_EQ(rows.int64(2), 1);
    EXPECT_NE(rows.int64(3), -1);
  }
  // No row beyond the last known version.
  EXPECT_FALSE(rows.step());

  // Lists objects of one type, leaving out SQLite's internal ones and the migrations table itself.
  auto names = [&](const char* type) {
    std::set<std::string> out;
    auto q = db.prepare(
        "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'"
        " AND name <> '_vela_migrations'");
    q.bind(1, type);
    while (q.step()) out.insert(q.text(0));
    return out;
  };
  EXPECT_EQ(names("table"), (std::set<std::string>{"tasks",
                                                   "subtasks",
                                                   "history_days",
                                                   "history_tasks",
                                                   "history_subtasks",
                                                   "task_events",
                                                   "history_observations",
                                                   "history_commands",
                                                   "local_task_commands",
                                                   "local_command_receipts",
                                                   "sync_identity",
                                                   "sync_outbox",
                                                   "sync_state",
                                                   "sync_task_state",
                                                   "sync_conflicts",
                                                   "sync_remote_history",
                                                   "sync_apply_guard",
                                                   "account_imports",
                                                   "imported_tasks",
                                                   "imported_subtasks",
                                                   "imported_events"}));
  EXPECT_EQ(names("trigger"),
            (std::set<std::string>{
                "subtasks_insert_completion", "subtasks_update_completion",
                "subtasks_delete_completion", "tasks_delete_subtasks",
                "tasks_insert_initial_subtasks", "tasks_update_details", "history_observe",
                "history_run_command", "tasks_category_on_create", "tasks_category_on_edit",
                "sync_identity_no_update", "sync_identity_no_delete", "local_task_deduplicate",
                "local_task_run", "task_sort_order_sync", "subtask_sort_order_sync"}));
  // Automatic indexes begin with sqlite_, so only the three explicit indexes remain.
  EXPECT_EQ(names("index"),
            (std::set<std::string>{"subtasks_task_id", "task_events_date", "task_events_task"}));
  EXPECT_EQ(names("view"), (std::set<std::string>{"task_payloads"}));
}

TEST(SchemaMigrations, TaskColumnsAreInTheirDocumentedOrder) {
  Store store;
  std::string columns;
  // Ordering by cid gives declaration order; columns added by later migrations come last.
  for (const auto& row : store.rows("SELECT name FROM pragma_table_info('tasks') ORDER BY cid")) {
    columns += *row[0] + " ";
  }
  EXPECT_EQ(columns,
            "id title body due_date scheduled_date important urgent completed created_at "
            "updated_at creation_subtasks editing_subtasks category sort_order ");
  columns.clear();
  for (const auto& row :
       store.rows("SELECT name FROM pragma_table_info('subtasks') ORDER BY cid")) {
    columns += *row[0] + " ";
  }
  EXPECT_EQ(columns, "id task_id title completed created_at sort_order ");
}

TEST(SchemaMigrations, RefusedFilesAreLeftUnchanged) {
  struct Case {
    const char* name;
    const char* tamper;
    const char* message;
  };
  // Three tampered records: a changed checksum, a version beyond the last known one, and a version
  // marked failed.
  const Case cases[] = {
      {"checksum of version 7 changed",
       "UPDATE _vela_migrations SET checksum = zeroblob(48) WHERE version = 7",
       "migration 7 was applied to the database but its text has changed since"},
      {"version 16 recorded",
       "INSERT INTO _vela_migrations (version, description, success, checksum, execution_time)"
       " VALUES (16, 'from_a_later_build', TRUE, zeroblob(48), 1)",
       "migration 16 was applied to the database but is unknown to this program"},
      {"version 3 left half applied",
       "UPDATE _vela_migrations SET success = FALSE WHERE version = 3",
       "migration 3 was left partly applied; the database needs repair before it can be used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Store per case, so one tampering cannot affect the next.
    Store store;
    store.db().execute_script(c.tamper);
    // The snapshot is taken after the tampering is committed; the refusal must leave these exact
    // bytes.
    std::string before = read_file(store.path());
    // A second connection runs the migrations, as a later start of the program would.
    auto other = db::Connection::open({.path = store.path()});
    try {
      db::run_migrations(other, build_account_migrations());
      ADD_FAILURE() << "file was accepted";
    } catch (const db::Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(read_file(store.path()), before);
  }
}

TEST(SchemaMigrations, AFailingMigrationLeavesNoTrace) {
  Store store;
  std::string before = read_file(store.path());
  auto list = build_account_migrations();
  // The first two statements succeed and the third fails. The whole migration, including the table
  // and the title change, must be rolled back.
  list.push_back(db::Migration::make(16, "broken",
                                     "CREATE TABLE extra (x);\n"
                                     "UPDATE tasks SET title = 'changed';\n"
                                     "INSERT INTO missing_table VALUES (1);"));
  try {
    db::run_migrations(store.db(), list);
    ADD_FAILURE() << "broken migration was applied";
  } catch (const db::Error& e) {
    EXPECT_STREQ(e.what(), "no such table: missing_table");
  }
  // The record stops at 15, no extra table exists, and the bytes match.
  EXPECT_EQ(store.int64("SELECT max(version) FROM _vela_migrations"), 15);
  EXPECT_EQ(store.int64("SELECT count(*) FROM sqlite_master WHERE name = 'extra'"), 0);
  EXPECT_EQ(read_file(store.path()), before);
}

TEST(SchemaMigrations, SingleRowTablesAdmitOnlyTheRowOne) {
  Store store;
  const std::pair<const char*, const char*> tables[] = {
      {"sync_state", "(singleton) VALUES (%d)"},
      {"sync_identity", "(singleton, server_url, account_id) VALUES (%d, 'u', 'a')"},
      {"sync_apply_guard", "(singleton) VALUES (%d)"},
      {"account_imports", "(singleton, source_space, imported_at) VALUES (%d, 's', 't')"},
  };
  for (const auto& [table, values] : tables) {
    SCOPED_TRACE(table);
    // Fills the %d slot of the column template; 200 bytes hold every template here.
    auto insert = [&](int singleton) {
      char buffer[200];
      std::snprintf(buffer, sizeof buffer, values, singleton);
      store.db().execute_script(std::string("INSERT INTO ") + table + " " + buffer);
    };
    // Singleton 2 is refused. The first row 1 is accepted, and a second row 1 hits the unique
    // constraint named in the message.
    EXPECT_THROW(insert(2), db::Error);
    EXPECT_NO_THROW(insert(1));
    try {
      insert(1);
      ADD_FAILURE() << "second row accepted";
    } catch (const db::Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("UNIQUE constraint failed: ") + table + ".singleton");
    }
  }
}

// Version 13 numbers the rows a file already holds: tasks newest first,
// subtasks oldest first, ties by id; a bound file queues nothing for it.
TEST(SchemaMigrations, SortOrdersOfExistingRowsAreFilledByVersion13) {
  Store store(12);
  store.bind_account();
  store.db().execute_script(R"(
    INSERT INTO tasks (id, title, created_at, updated_at) VALUES
      ('t1', 'oldest', '2024-03-01T01:00:00.000Z', 'x'),
      ('t3', 'newest', '2024-03-03T01:00:00.000Z', 'x'),
      ('t2', 'middle', '2024-03-02T01:00:00.000Z', 'x'),
      ('tb', 'tie b',  '2024-03-02T05:00:00.000Z', 'x'),
      ('ta', 'tie a',  '2024-03-02T05:00:00.000Z', 'x');
    INSERT INTO subtasks (id, task_id, title, created_at) VALUES
      ('s3', 't1', 'c', '2024-03-01T03:00:00.000Z'),
      ('s1', 't1', 'a', '2024-03-01T01:00:00.000Z'),
      ('s2b', 't1', 'b2', '2024-03-01T02:00:00.000Z'),
      ('s2a', 't1', 'b1', '2024-03-01T02:00:00.000Z'),
      ('u1', 't2', 'other task', '2024-03-09T01:00:00.000Z');
  )");
  db::run_migrations(store.db(), build_account_migrations());

  // t3 is newest and gets 0. ta and tb share a time, so they take 1 and 2 by id. t2 gets 3 and t1
  // gets 4.
  EXPECT_EQ(testing::dump(store, "SELECT id, sort_order FROM tasks ORDER BY sort_order"),
            "t3|0\nta|1\ntb|2\nt2|3\nt1|4\n");
  // Within t1, s1 at 01:00 gets 0, s2a and s2b tie at 02:00 and take 1 and 2 by id, and s3 gets 3.
  // u1 is alone in t2 and gets 0.
  EXPECT_EQ(
      testing::dump(store, "SELECT id, sort_order FROM subtasks ORDER BY task_id, sort_order"),
      "s1|0\ns2a|1\ns2b|2\ns3|3\nu1|0\n");
  EXPECT_EQ(store.count("sync_outbox"), 0);
}

}  // namespace
}  // namespace norvel::local_space
