/*
 * Tests sha384 against fixed digests and run_migrations against a fresh file per fixture. The
 * checks cover the bookkeeping rows, repeated runs, refusals that must leave the file
 * byte-for-byte unchanged, rollback of a failing migration, and duplicate versions. Each helper
 * opens its own connection, so every call sees the file as a new connection would.
 */
#include "db/migrate.h"

#include <gtest/gtest.h>

#include <vector>

#include "db/test_util.h"

namespace norvel::db {
namespace {

using norvel::testing::read_file;
using norvel::testing::TempDir;

// Writes each byte as its high nibble then its low nibble; 0xab becomes "ab".
std::string hex(const Checksum& digest) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto byte : digest) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

TEST(Sha384, KnownDigests) {
  EXPECT_EQ(hex(sha384("abc")),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
            "8086072ba1e7cc2358baeca134c825a7");
  EXPECT_EQ(hex(sha384("")),
            "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da"
            "274edebfe76f65fbd51ad2f14898b95b");
}

class MigrateTest : public ::testing::Test {
 protected:
  Connection open() { return Connection::open({.path = path_, .create_if_missing = true}); }

  void migrate(const std::vector<Migration>& list) {
    auto db = open();
    run_migrations(db, list);
  }

  // Returns the Error text, so a test can compare the refusal message directly.
  std::string refusal(const std::vector<Migration>& list) {
    try {
      migrate(list);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }

  // Reads the first column of the first row as an integer; the query must yield a row.
  std::int64_t count(const std::string& sql) {
    auto db = open();
    auto q = db.prepare(sql);
    q.step();
    return q.int64(0);
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_ / "a.db";
  // Not idempotent on purpose: running a version twice would fail.
  std::vector<Migration> list_ = {
      Migration::make(1, "create_a", "CREATE TABLE a (x INTEGER);"),
      Migration::make(2, "create_b", "CREATE TABLE b (y TEXT);\nINSERT INTO a VALUES (1);"),
  };
};

TEST_F(MigrateTest, NewFileGetsEveryVersionWithItsBookkeeping) {
  migrate(list_);
  auto db = open();
  auto rows = db.prepare(
      "SELECT version, description, success, checksum, execution_time, installed_on"
      " FROM _vela_migrations ORDER BY version");
  for (const Migration& m : list_) {
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.int64(0), m.version);
    EXPECT_EQ(rows.text(1), m.description);
    EXPECT_EQ(rows.int64(2), 1);
    auto checksum = rows.blob(3);
    EXPECT_EQ(checksum.size(), 48u);
    EXPECT_TRUE(std::equal(checksum.begin(), checksum.end(), sha384(m.sql).begin()));
    // A positive value shows the post-commit timing update replaced the -1 placeholder.
    EXPECT_GT(rows.int64(4), 0);
    EXPECT_EQ(rows.text(5).size(), 19u);  // CURRENT_TIMESTAMP: YYYY-MM-DD HH:MM:SS
  }
  EXPECT_FALSE(rows.step());
  EXPECT_EQ(count("SELECT count(*) FROM a"), 1);
}

TEST_F(MigrateTest, SecondRunAppliesNothingAndALongerListAppliesTheRest) {
  // Because version 1 creates a table, running it twice would throw, so the repeated calls prove
  // already-applied versions are skipped.
  std::vector<Migration> first(list_.begin(), list_.begin() + 1);
  migrate(first);
  migrate(first);
  EXPECT_EQ(count("SELECT count(*) FROM _vela_migrations"), 1);
  migrate(list_);
  migrate(list_);
  EXPECT_EQ(count("SELECT count(*) FROM _vela_migrations"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM a"), 1);
}

TEST_F(MigrateTest, RefusedFilesAreLeftByteForByteUnchanged) {
  struct Case {
    const char* name;
    const char* tamper;
    const char* message;
  };
  const Case cases[] = {
      {"changed checksum", "UPDATE _vela_migrations SET checksum = zeroblob(48) WHERE version = 2",
       "migration 2 was applied to the database but its text has changed since"},
      {"unknown version",
       "INSERT INTO _vela_migrations (version, description, success, checksum, execution_time)"
       " VALUES (15, 'later', TRUE, zeroblob(48), 1)",
       "migration 15 was applied to the database but is unknown to this program"},
      {"half-applied version", "UPDATE _vela_migrations SET success = FALSE WHERE version = 1",
       "migration 1 was left partly applied; the database needs repair before it can be used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty directory so earlier tampering does not carry over.
    std::filesystem::remove(path_);
    std::vector<Migration> first(list_.begin(), list_.begin() + 1);
    // A changed checksum needs version 2 recorded. The other cases record only version 1, so their
    // tampering alone causes the refusal.
    migrate(c.name == std::string("changed checksum") ? list_ : first);
    open().execute_script(c.tamper);
    // The raw file bytes are captured after tampering and compared after the refusal.
    std::string before = read_file(path_);
    EXPECT_EQ(refusal(list_), c.message);
    EXPECT_EQ(read_file(path_), before);
  }
}

TEST_F(MigrateTest, AFailingMigrationLeavesNoTrace) {
  auto list = list_;
  list.push_back(Migration::make(3, "broken",
                                 "CREATE TABLE c (z); INSERT INTO a VALUES (2);"
                                 " INSERT INTO nowhere VALUES (1);"));
  // Version 3 fails at its third statement. The checks below show its table, its insert into a,
  // and its bookkeeping row were all discarded.
  EXPECT_EQ(refusal(list), "no such table: nowhere");
  EXPECT_EQ(count("SELECT max(version) FROM _vela_migrations"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'c'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM a"), 1);

  // Once repaired, the same version applies.
  list.back() = Migration::make(3, "fixed", "CREATE TABLE c (z);");
  migrate(list);
  EXPECT_EQ(count("SELECT count(*) FROM _vela_migrations WHERE success"), 3);
}

TEST_F(MigrateTest, DuplicateVersionsInTheListAreRefused) {
  auto list = list_;
  list.push_back(Migration::make(2, "again", "SELECT 1"));
  EXPECT_EQ(refusal(list), "migration 2 appears twice in the migration list");
}

}  // namespace
}  // namespace norvel::db
