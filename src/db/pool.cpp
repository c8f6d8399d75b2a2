/*
 * Runs the single-connection pool. One mutex guards the idle connection, the lent and closed
 * flags, and the two timestamps. changed_ wakes waiting acquirers, close() and the reaper thread.
 * acquire() marks the connection lent, reuses the idle one if it is fresh and answers a ping, or
 * opens a new one. Destroying a Lease calls give_back, which rolls back any open transaction and
 * either parks the connection as idle or closes it. The reaper closes an idle connection once its
 * idle or lifetime deadline passes, and close() waits for the lease before shutting everything
 * down.
 */
#include "db/pool.h"

#include <algorithm>
#include <utility>

namespace norvel::db {

// Nulling pool_ stops the moved-from lease's destructor from returning the connection a second
// time.
Pool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), connection_(std::move(other.connection_)) {
  // Moving a std::optional leaves the source engaged with a moved-from Connection; reset
  // disengages it.
  other.connection_.reset();
}

Pool::Lease::~Lease() {
  if (pool_ != nullptr) pool_->give_back(connection_);
}

Pool::Pool(ConnectOptions connect, PoolOptions options)
    : connect_(std::move(connect)), options_(options) {
  // The reaper captures this, so close(), run from the destructor, must join it before members are
  // destroyed.
  reaper_ = std::jthread([this](std::stop_token stop) { reap(stop); });
}

Pool::~Pool() {
  close();
}

Pool::Lease Pool::acquire() {
  std::optional<Connection> connection;
  {
    std::unique_lock lock(mutex_);
    // The deadline is fixed once, so spurious or unrelated wakeups do not extend the total wait.
    auto deadline = Clock::now() + options_.acquire_timeout;
    while (!closed_ && lent_) {
      // A timeout throws only if the connection is still lent and the pool still open; a return
      // that lands right at the deadline lets the loop exit normally.
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && lent_ && !closed_) {
        throw Error("timed out waiting for the database connection");
      }
    }
    if (closed_) throw Error("the database connection pool is closed");
    // Marking lent before the slow work outside the lock makes other acquirers wait while this one
    // pings or opens.
    lent_ = true;
    connection = std::move(idle_);
    idle_.reset();
    auto now = Clock::now();
    // A stale idle connection is dropped here rather than left for the reaper. With idle_timeout
    // 600 s, one idle for 601 s is reset and reopened below.
    if (connection &&
        (now - opened_at_ >= options_.max_lifetime || now - idle_since_ >= options_.idle_timeout)) {
      connection.reset();
    }
  }

  try {
    if (connection) {
      // Test the connection before handing it out; replace it if it fails.
      try {
        connection->execute_script("SELECT 1");
      } catch (const Error&) {
        connection.reset();
      }
    }
    if (!connection) {
      // The open runs without the lock. opened_at_ is set only on success and starts the lifetime
      // of the new connection.
      connection = Connection::open(connect_);
      std::lock_guard lock(mutex_);
      opened_at_ = Clock::now();
    }
  } catch (...) {
    std::lock_guard lock(mutex_);
    lent_ = false;
    changed_.notify_all();
    throw;
  }
  return Lease(this, std::move(*connection));
}

void Pool::give_back(std::optional<Connection>& connection) {
  // A connection not in autocommit mode has a transaction open, which is rolled back so the next
  // user starts clean.
  if (connection && !connection->autocommit()) {
    try {
      connection->execute_script("ROLLBACK");
    } catch (const Error&) {
      connection.reset();  // unusable: close it rather than lend it out again
    }
  }
  std::optional<Connection> retired;
  {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    // Only a live connection in an open pool, younger than max_lifetime, is kept. Anything else is
    // retired and closed.
    if (connection && !closed_ && now - opened_at_ < options_.max_lifetime) {
      idle_ = std::move(connection);
      idle_since_ = now;
    } else {
      retired = std::move(connection);
    }
    connection.reset();
    lent_ = false;
  }
  // Closing outside the lock keeps other threads from blocking on the close.
  retired.reset();  // close outside the lock
  changed_.notify_all();
}

void Pool::reap(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (!idle_) {
      // Sleeps until a connection is parked, or until stop is requested, which this
      // stop_token-aware wait also returns on.
      changed_.wait(lock, stop, [this] { return idle_.has_value(); });
      continue;
    }
    // The earlier of the two expiries applies. With idle since 100 s, idle_timeout 600 s, opened
    // at 0 s and max_lifetime 1800 s, the deadline is min(700, 1800) = 700 s.
    auto deadline =
        std::min(idle_since_ + options_.idle_timeout, opened_at_ + options_.max_lifetime);
    if (Clock::now() >= deadline) {
      std::optional<Connection> expired = std::move(idle_);
      idle_.reset();
      // The lock is dropped while the connection closes so acquirers are not held up.
      lock.unlock();
      expired.reset();
      lock.lock();
      continue;
    }
    // Wakes on a change (the connection was taken) or at the deadline.
    changed_.wait_until(lock, stop, deadline, [] { return false; });
  }
}

void Pool::close() {
  std::optional<Connection> last;
  {
    std::unique_lock lock(mutex_);
    // Setting closed_ and notifying makes waiting acquirers see the flag and throw.
    closed_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !lent_; });
    last = std::move(idle_);
    idle_.reset();
  }
  last.reset();
  // The reaper is stopped only after the last connection is closed; request_stop also ends its
  // stop_token wait.
  if (reaper_.joinable()) {
    reaper_.request_stop();
    reaper_.join();
  }
}

std::size_t Pool::open_connections() const {
  std::lock_guard lock(mutex_);
  // Each of the two slots holds at most one connection, so the total is 0, 1 or 2 by this sum.
  return (idle_ ? 1 : 0) + (lent_ ? 1 : 0);
}

}  // namespace norvel::db
