/*
 * Tests Statement against a new database file in a temporary folder. It checks how parameters are
 * numbered and found by name, and that each bindable value reads back with its storage class. It
 * also checks that typed reads refuse any other storage class, and that a failed step reports
 * SQLite's own text and leaves the statement able to run again. Each test gets its own TempDir and
 * Connection from the fixture, so tables made in one test are not seen by another.
 */
#include "db/statement.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "db/connection.h"
#include "db/test_util.h"

namespace norvel::db {
namespace {

using norvel::testing::TempDir;

// dir_ is declared before db_, so it is built first and its path exists when db_ opens the file.
// Members are destroyed in reverse order, so the connection closes before the folder is removed.
class StatementTest : public ::testing::Test {
 protected:
  TempDir dir_;
  Connection db_ = Connection::open({.path = dir_ / "a.db", .create_if_missing = true});
};

TEST_F(StatementTest, NumberedParametersBindByNameNotByPosition) {
  // SQLite numbers $N parameters by first appearance, so positional binding
  // of "VALUES ($2, $1)" would swap the values.
  db_.execute_script("CREATE TABLE t (a TEXT, b TEXT)");
  // $2 comes first in the text, so SQLite gives it index 1 and gives $1 index 2. The
  // parameter_name check confirms this.
  auto insert = db_.prepare("INSERT INTO t VALUES ($2, $1)");
  ASSERT_EQ(insert.parameter_count(), 2);
  EXPECT_EQ(insert.parameter_name(1), "$2");
  // Bound by name, "one" goes to $1 (index 2, column b) and "two" goes to $2 (index 1, column a).
  insert.bind("$1", "one").bind("$2", "two");
  insert.run();
  auto row = db_.prepare("SELECT a, b FROM t");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.text(0), "two");
  EXPECT_EQ(row.text(1), "one");

  // There are only two parameters, so a lookup of an absent name and an index past parameter_count
  // both throw.
  EXPECT_THROW(insert.parameter_index("$3"), Error);
  EXPECT_THROW(insert.bind(3, "x"), Error);
}

TEST_F(StatementTest, ValuesRoundTripWithTheirStorageClass) {
  auto q = db_.prepare("SELECT ?, ?, ?, ?, ?, ?, ?");
  const std::vector<std::uint8_t> bytes{0, 1, 255};
  // -9007199254740993 is just beyond -2^53, so no double holds it exactly; an equal read-back
  // shows the value stayed an integer. The five-byte string_view has an embedded NUL, so text must
  // be bound by length and not up to the first zero byte.
  q.bind(1, std::int64_t{-9007199254740993})
      .bind(2, 0.5)
      .bind(3, std::string_view("h\0llo", 5))
      .bind(4, nullptr)
      .bind(5, std::span<const std::uint8_t>(bytes))
      .bind(6, std::span<const std::uint8_t>())
      .bind(7, std::optional<std::string>());
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.int64(0), -9007199254740993);
  EXPECT_EQ(q.real(1), 0.5);
  EXPECT_EQ(q.text(2), std::string("h\0llo", 5));
  EXPECT_EQ(q.optional_text(3), std::nullopt);
  EXPECT_EQ(q.blob(4), bytes);
  EXPECT_EQ(q.column_type(5), ColumnType::blob) << "an empty blob must not turn into NULL";
  EXPECT_TRUE(q.blob(5).empty());
  // An empty optional<string> binds NULL, as nullptr does for parameter 4.
  EXPECT_TRUE(q.is_null(6));
  // A SELECT without FROM yields exactly one row, so the second step reports that the statement
  // has finished.
  EXPECT_FALSE(q.step());
}

TEST_F(StatementTest, TypedReadsRefuseOtherStorageClasses) {
  // There is one column per storage class, in the order integer, real, text, blob, NULL, so a
  // column index matches the numbers in accepted.
  auto q = db_.prepare("SELECT 1 AS i, 1.5 AS r, 'x' AS t, x'00' AS b, NULL AS n");
  ASSERT_TRUE(q.step());
  using Read = std::function<void(int)>;
  const std::vector<std::pair<const char*, Read>> reads = {
      {"int64", [&](int c) { q.int64(c); }},
      {"optional_int64", [&](int c) { q.optional_int64(c); }},
      {"real", [&](int c) { q.real(c); }},
      {"text", [&](int c) { q.text(c); }},
      {"optional_text", [&](int c) { q.optional_text(c); }},
      {"blob", [&](int c) { q.blob(c); }},
  };
  // Which column each read accepts (the optional reads also take NULL).
  const std::map<std::string, std::set<int>> accepted = {
      {"int64", {0}}, {"optional_int64", {0, 4}}, {"real", {1}},
      {"text", {2}},  {"optional_text", {2, 4}},  {"blob", {3}},
  };
  // Every read is tried on every column, 6 × 5 = 30 checks, each labelled by SCOPED_TRACE so a
  // failure names the read and the column.
  for (const auto& [name, read] : reads) {
    for (int column = 0; column < 5; ++column) {
      SCOPED_TRACE(std::string(name) + " of column " + std::to_string(column));
      if (accepted.at(name).count(column)) {
        EXPECT_NO_THROW(read(column));
      } else {
        EXPECT_THROW(read(column), Error);
      }
    }
  }
  try {
    // The message names the column index, its AS alias, the storage class found and the one asked
    // for.
    q.int64(4);
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "column 4 (n) holds NULL, not INTEGER");
  }
  // Index 5 is past the five result columns, so even column_type throws.
  EXPECT_THROW(q.column_type(5), Error);
}

TEST_F(StatementTest, StepReportsTheTriggersOwnMessageAndCanRunAgain) {
  db_.execute_script(
      "CREATE TABLE t (x INTEGER NOT NULL);"
      "CREATE TRIGGER t_guard BEFORE INSERT ON t WHEN NEW.x < 0"
      " BEGIN SELECT RAISE(ABORT, '任务不存在，修改未保存'); END;");
  auto insert = db_.prepare("INSERT INTO t VALUES (?)");
  // x = -1 fires the BEFORE INSERT trigger, and its RAISE(ABORT) text becomes the whole what() of
  // the Error, with nothing added.
  insert.bind(1, -1);
  try {
    insert.step();
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "任务不存在，修改未保存");
  }
  // NULL < 0 is not true, so the trigger stays quiet and the column's NOT NULL constraint reports
  // instead. No reset is needed first, because the failed step already reset the statement.
  insert.bind(1, nullptr);
  try {
    insert.step();
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "NOT NULL constraint failed: t.x");
  }
  insert.bind(1, 5);
  // run returns changes(), here the one inserted row.
  EXPECT_EQ(insert.run(), 1);
  // run leaves the statement finished. reset keeps the binding of 5, so a second run inserts again
  // and the count becomes 2.
  insert.reset();
  EXPECT_EQ(insert.run(), 1);
  auto count = db_.prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.int64(0), 2);
  // Without an alias, the column name is the expression text as written.
  EXPECT_EQ(count.column_name(0), "count(*)");
}

}  // namespace
}  // namespace norvel::db
