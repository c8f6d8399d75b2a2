/*
 * Tests Transaction on a database with a single table t. A commit keeps rows, while leaving the
 * scope, an exception or an explicit rollback each discard them. Commit must fail once a trigger's
 * RAISE(ROLLBACK) has already ended the transaction. Immediate mode holds the write lock from
 * BEGIN, so a second connection cannot start its own immediate transaction.
 */
#include "db/transaction.h"

#include <gtest/gtest.h>

#include "db/test_util.h"

namespace norvel::db {
namespace {

using norvel::testing::TempDir;

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.execute_script("CREATE TABLE t (x INTEGER)"); }
  std::int64_t rows() {
    auto q = db_.prepare("SELECT count(*) FROM t");
    q.step();
    return q.int64(0);
  }

  TempDir dir_;
  Connection db_ = Connection::open({.path = dir_ / "a.db", .create_if_missing = true});
};

TEST_F(TransactionTest, CommitKeepsAndAbandonRollsBack) {
  {
    Transaction tx(db_);
    db_.execute_script("INSERT INTO t VALUES (1)");
    tx.commit();
  }
  EXPECT_EQ(rows(), 1);
  {
    Transaction tx(db_);
    db_.execute_script("INSERT INTO t VALUES (2)");
  }
  EXPECT_EQ(rows(), 1);
  // The destructor's ROLLBACK has returned the connection to autocommit, so the next Transaction
  // can BEGIN.
  EXPECT_TRUE(db_.autocommit());
  try {
    Transaction tx(db_, TransactionMode::deferred);
    db_.execute_script("INSERT INTO t VALUES (3)");
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(rows(), 1);
  {
    Transaction tx(db_);
    db_.execute_script("INSERT INTO t VALUES (4)");
    tx.rollback();
  }
  EXPECT_EQ(rows(), 1);
}

TEST_F(TransactionTest, CommitAfterSqliteRolledBackIsAnError) {
  db_.execute_script(
      "CREATE TRIGGER t_rollback BEFORE INSERT ON t WHEN NEW.x = 0"
      " BEGIN SELECT RAISE(ROLLBACK, 'rolled back'); END;");
  Transaction tx(db_);
  db_.execute_script("INSERT INTO t VALUES (1)");
  // RAISE(ROLLBACK) ends the whole transaction, including the first insert, and puts the
  // connection back in autocommit while tx still thinks it is open.
  EXPECT_THROW(db_.execute_script("INSERT INTO t VALUES (0)"), Error);
  EXPECT_TRUE(db_.autocommit());
  // The first insert is gone with the rollback: committing must not report
  // success.
  EXPECT_THROW(tx.commit(), Error);
  EXPECT_EQ(rows(), 0);
}

TEST_F(TransactionTest, ImmediateHoldsTheWriteLockFromTheStart) {
  Transaction tx(db_);
  // This second connection to the same file has a 10 ms busy time-out, so its blocked BEGIN
  // IMMEDIATE gives up quickly.
  auto other =
      Connection::open({.path = dir_ / "a.db", .busy_timeout = std::chrono::milliseconds(10)});
  // tx holds the write lock since its BEGIN IMMEDIATE, so other cannot take it and the constructor
  // throws.
  EXPECT_THROW(Transaction(other, TransactionMode::immediate), Error);
  tx.commit();
  // Once commit releases the lock, the same BEGIN succeeds. The temporary is committed before it
  // is destroyed, so its destructor has nothing to roll back.
  EXPECT_NO_THROW(Transaction(other, TransactionMode::immediate).commit());
}

}  // namespace
}  // namespace norvel::db
