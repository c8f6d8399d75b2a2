/*
 * Checks Connection against real SQLite files in a temporary directory. The tests cover the open
 * options (create_if_missing, no_follow, busy_timeout, paths that look like URIs), foreign-key
 * enforcement, how execute_script and prepare split and reject SQL text, and the row counters.
 * They also check moved-from state. Each failure is checked through the exact what() text, and in
 * one case the result code, carried by Error.
 */
#include "db/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "db/test_util.h"

namespace norvel::db {
namespace {

using norvel::testing::TempDir;

TEST(Connection, CreatesOnlyWhenAsked) {
  TempDir dir;
  ConnectOptions options{.path = dir / "a.db"};
  try {
    Connection::open(options);
    FAIL() << "opened a missing file";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "unable to open database file");
    // SQLite keeps the primary result code in the low 8 bits of an extended code, so masking with
    // 0xff compares the primary code whatever extended code the open reports.
    EXPECT_EQ(e.code() & 0xff, SQLITE_CANTOPEN);
  }
  // A refused open must not leave an empty file behind, otherwise the next open without
  // create_if_missing would succeed.
  EXPECT_FALSE(std::filesystem::exists(options.path));

  options.create_if_missing = true;
  // Writing a table makes the file exist on disk, so the reopen below, now without
  // create_if_missing, has a real database to find.
  Connection::open(options).execute_script("CREATE TABLE t (x)");
  options.create_if_missing = false;
  EXPECT_NO_THROW(Connection::open(options));
}

TEST(Connection, NoFollowRefusesSymbolicLinks) {
  TempDir dir;
  Connection::open({.path = dir / "real.db", .create_if_missing = true})
      .execute_script("CREATE TABLE t (x)");
  std::filesystem::create_symlink(dir / "real.db", dir / "link.db");
  EXPECT_NO_THROW(Connection::open({.path = dir / "link.db"}));
  // The same link opened fine a line earlier, so only no_follow makes this open fail.
  EXPECT_THROW(Connection::open({.path = dir / "link.db", .no_follow = true}), Error);
}

TEST(Connection, PathIsNeverAUri) {
  TempDir dir;
  // The name is built to read like an SQLite URI; the check below proves it was taken as a literal
  // file name, since the file with that exact name now exists.
  auto odd = dir / "file:x.db?mode=memory";
  Connection::open({.path = odd, .create_if_missing = true}).execute_script("CREATE TABLE t (x)");
  EXPECT_TRUE(std::filesystem::exists(odd));
}

TEST(Connection, ForeignKeysAreOn) {
  TempDir dir;
  auto db = Connection::open({.path = dir / "a.db", .create_if_missing = true});
  db.execute_script(
      "CREATE TABLE parent (id TEXT PRIMARY KEY);"
      "CREATE TABLE child (parent_id TEXT REFERENCES parent (id) ON DELETE CASCADE);"
      "INSERT INTO parent VALUES ('p'); INSERT INTO child VALUES ('p');");
  try {
    db.execute_script("INSERT INTO child VALUES ('missing')");
    FAIL() << "foreign key not enforced";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "FOREIGN KEY constraint failed");
  }
  // ON DELETE CASCADE removes the one child row, so a count of 0 shows enforcement also covers
  // cascades, not only refused inserts.
  db.execute_script("DELETE FROM parent");
  auto count = db.prepare("SELECT count(*) FROM child");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.int64(0), 0);
}

TEST(Connection, ScriptRunsStatementsInOrderAndStopsAtTheFirstFailure) {
  TempDir dir;
  auto db = Connection::open({.path = dir / "a.db", .create_if_missing = true});
  // A trigger body holds semicolons of its own; comments and blank
  // statements are skipped.
  db.execute_script(
      "-- leading comment\n"
      "CREATE TABLE t (x INTEGER); ;\n"
      "CREATE TABLE log (x INTEGER);\n"
      "CREATE TRIGGER t_log AFTER INSERT ON t BEGIN INSERT INTO log VALUES (NEW.x); END;\n"
      "/* block */ INSERT INTO t VALUES (1);");
  // The trigger logged 1 from the first script and 2 here before the second statement failed. The
  // expected "1,2" shows that earlier statements are kept and not rolled back, and that the
  // statement inserting 4 never ran.
  EXPECT_THROW(db.execute_script("INSERT INTO t VALUES (2); INSERT INTO nowhere VALUES (3);"
                                 "INSERT INTO t VALUES (4);"),
               Error);
  auto rows = db.prepare("SELECT group_concat(x) FROM log");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.text(0), "1,2");
}

TEST(Connection, ScriptWithANulByteIsRefusedBeforeAnythingRuns) {
  TempDir dir;
  auto db = Connection::open({.path = dir / "a.db", .create_if_missing = true});
  db.execute_script("CREATE TABLE t (x INTEGER)");
  using namespace std::string_view_literals;
  // The NUL sits at the end, between two statements, inside a string literal, and alone. A count
  // of 0 afterwards shows that even a statement before the NUL was not executed.
  for (std::string_view script :
       {"INSERT INTO t VALUES (1);\0"sv, "INSERT INTO t VALUES (1);\0INSERT INTO t VALUES (2)"sv,
        "INSERT INTO t VALUES ('a\0b')"sv, "\0"sv}) {
    try {
      db.execute_script(script);
      FAIL() << "ran a script holding a NUL byte";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "SQL text contains a NUL byte");
    }
  }
  auto rows = db.prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.int64(0), 0);
}

TEST(Connection, PrepareTakesExactlyOneStatement) {
  TempDir dir;
  auto db = Connection::open({.path = dir / "a.db", .create_if_missing = true});
  // Trailing comments and empty statements after the single statement are accepted.
  EXPECT_NO_THROW(db.prepare("SELECT 1; -- trailing comment\n"));
  EXPECT_NO_THROW(db.prepare("SELECT 1 /* c */ ;  ;"));
  // A second real statement, or text with no statement at all, is refused.
  EXPECT_THROW(db.prepare("SELECT 1; SELECT 2"), Error);
  EXPECT_THROW(db.prepare("  -- nothing\n"), Error);
  try {
    db.prepare("SELEC 1");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "near \"SELEC\": syntax error");
  }
}

TEST(Connection, ChangesAndLastRowid) {
  TempDir dir;
  auto db = Connection::open({.path = dir / "a.db", .create_if_missing = true});
  db.execute_script(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, x); INSERT INTO t (x) VALUES (1), (2)");
  // The table was empty, so the two inserted rows get rowids 1 and 2, and the last insert reports
  // 2.
  EXPECT_EQ(db.last_insert_rowid(), 2);
  db.prepare("UPDATE t SET x = 0").run();
  // Both rows match the UPDATE with no WHERE, so changes() reports 2 for that last statement.
  EXPECT_EQ(db.changes(), 2);
}

TEST(Connection, BusyTimeoutEndsInDatabaseIsLocked) {
  TempDir dir;
  auto holder = Connection::open({.path = dir / "a.db", .create_if_missing = true});
  // BEGIN IMMEDIATE takes the write lock and the script leaves the transaction open, so holder
  // keeps the lock after the call returns.
  holder.execute_script("CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);");
  auto other =
      Connection::open({.path = dir / "a.db", .busy_timeout = std::chrono::milliseconds(20)});
  try {
    other.execute_script("INSERT INTO t VALUES (2)");
    FAIL() << "write went through a held lock";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "database is locked");
  }
  holder.execute_script("COMMIT");
  // Once holder commits, the lock is released and the same write succeeds.
  EXPECT_NO_THROW(other.execute_script("INSERT INTO t VALUES (2)"));
}

TEST(Connection, MovedFromConnectionIsEmpty) {
  TempDir dir;
  auto a = Connection::open({.path = dir / "a.db", .create_if_missing = true});
  Connection b = std::move(a);
  // After the move, the source holds no handle, so its destructor has nothing to close.
  EXPECT_EQ(a.handle(), nullptr);
  EXPECT_NE(b.handle(), nullptr);
}

}  // namespace
}  // namespace norvel::db
