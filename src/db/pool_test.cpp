/*
 * Tests Pool against a real file. A TEMP table, which only its own connection can see, serves as a
 * marker that a lease got the same connection. The tests cover reuse, acquire timeouts and
 * hand-over, rollback on return, idle reaping, lifetime retirement, open failures and close().
 */
#include "db/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "db/test_util.h"

namespace norvel::db {
namespace {

using namespace std::chrono_literals;
using norvel::testing::eventually;
using norvel::testing::TempDir;

// TEMP tables belong to one connection, so finding the marker proves the lease reused that
// connection.
bool has_temp_table(Connection& c) {
  auto q = c.prepare("SELECT count(*) FROM temp.sqlite_master WHERE name = 'marker'");
  q.step();
  return q.int64(0) == 1;
}

class PoolTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ConnectOptions connect_{.path = dir_ / "a.db", .create_if_missing = true};
};

TEST_F(PoolTest, LendsTheSameConnectionEachTime) {
  Pool pool(connect_);
  EXPECT_EQ(pool.open_connections(), 0u);
  {
    auto c = pool.acquire();
    c->execute_script("CREATE TEMP TABLE marker (x)");
  }
  EXPECT_EQ(pool.open_connections(), 1u);
  auto c = pool.acquire();
  EXPECT_TRUE(has_temp_table(*c)) << "a second connection was opened";
}

TEST_F(PoolTest, ASecondAcquireWaitsAndTimesOut) {
  Pool pool(connect_, {.acquire_timeout = 30ms});
  auto held = pool.acquire();
  auto waiter = std::async(std::launch::async, [&] {
    try {
      pool.acquire();
      return std::string("acquired");
    } catch (const Error& e) {
      return std::string(e.what());
    }
  });
  EXPECT_EQ(waiter.get(), "timed out waiting for the database connection");
}

TEST_F(PoolTest, AWaitingAcquireGetsTheConnectionWhenReturned) {
  Pool pool(connect_);
  // Holding the lease in an optional lets the test return it at a chosen moment with reset().
  std::optional<Pool::Lease> held(pool.acquire());
  (*held)->execute_script("CREATE TEMP TABLE marker (x)");
  auto waiter = std::async(std::launch::async, [&] { return has_temp_table(*pool.acquire()); });
  // The waiter must still be blocked 50 ms later while the lease is held.
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  held.reset();
  EXPECT_TRUE(waiter.get());
}

TEST_F(PoolTest, AnOpenTransactionIsRolledBackOnReturn) {
  Pool pool(connect_);
  {
    auto c = pool.acquire();
    // The table is created in autocommit mode and survives, while the open transaction's insert is
    // rolled back on return, so the count is 0.
    c->execute_script("CREATE TABLE t (x); BEGIN; INSERT INTO t VALUES (1);");
  }
  auto c = pool.acquire();
  EXPECT_TRUE(c->autocommit());
  auto q = c->prepare("SELECT count(*) FROM t");
  q.step();
  EXPECT_EQ(q.int64(0), 0);
}

TEST_F(PoolTest, IdleConnectionIsClosedAfterTheIdleTimeout) {
  Pool pool(connect_, {.idle_timeout = 20ms});
  // The lease is a temporary that returns at once; eventually polls until the reaper closes it
  // after 20 ms idle.
  pool.acquire();
  EXPECT_TRUE(eventually([&] { return pool.open_connections() == 0; }));
}

TEST_F(PoolTest, OldConnectionIsReplaced) {
  Pool pool(connect_, {.max_lifetime = 20ms});
  {
    auto c = pool.acquire();
    c->execute_script("CREATE TEMP TABLE marker (x)");
    // Holding the lease past the 20 ms lifetime makes give_back retire the connection instead of
    // parking it.
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_EQ(pool.open_connections(), 0u) << "a retired connection came back to the pool";
  auto c = pool.acquire();
  EXPECT_FALSE(has_temp_table(*c));
}

TEST_F(PoolTest, OpenFailureIsReportedAndLeavesThePoolUsable) {
  // Without create_if_missing the open fails. Failing the same way twice shows the first failure
  // cleared the lent flag.
  Pool pool({.path = dir_ / "missing.db"});
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      pool.acquire();
      FAIL();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "unable to open database file");
    }
  }
}

TEST_F(PoolTest, CloseWaitsForTheLeaseAndRefusesLaterAcquires) {
  Pool pool(connect_);
  std::optional<Pool::Lease> held(pool.acquire());
  std::atomic<bool> closed = false;
  std::thread closer([&] {
    pool.close();
    closed = true;
  });
  // The pause gives the closer time to reach its wait while the lease is still held.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(closed) << "close() returned while the connection was on loan";
  held.reset();
  closer.join();
  EXPECT_EQ(pool.open_connections(), 0u);
  EXPECT_THROW(pool.acquire(), Error);
}

}  // namespace
}  // namespace norvel::db
