// A pool of at most one connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

#include "db/connection.h"

namespace norvel::db {

struct PoolOptions {
  // How long acquire() waits for the connection while it is lent out.
  std::chrono::milliseconds acquire_timeout{std::chrono::seconds(30)};
  // An idle connection is closed after this long unused.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(600)};
  // A connection is replaced once it is this old: closed when it is idle or
  // comes back, never taken from under its user.
  std::chrono::milliseconds max_lifetime{std::chrono::seconds(1800)};
};

// Lends out one connection at a time, opened on first use with the given
// options. A command opens a pool, runs its statements on the one connection
// (so that an ATTACH made on it is seen by every later statement) and closes
// the pool before it replies.
class Pool {
 public:
  // The connection on loan. Give it back by destroying the lease; a
  // transaction it left open is rolled back on return.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    Connection& operator*() { return *connection_; }
    Connection* operator->() { return &*connection_; }

   private:
    friend class Pool;
    Lease(Pool* pool, Connection connection) : pool_(pool), connection_(std::move(connection)) {}
    Pool* pool_;
    std::optional<Connection> connection_;
  };

  explicit Pool(ConnectOptions connect, PoolOptions options = {});
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // Closes the pool (see close()).
  ~Pool();

  // Hands out the connection, opening it when there is none, and waiting
  // while it is lent out. Throws Error when opening fails (SQLite's text),
  // when the wait exceeds acquire_timeout, or when the pool is closed.
  Lease acquire();

  // Refuses further acquires, waits until the connection on loan (if any) is
  // returned, and closes it. Must not be called by the lease's holder.
  void close();

  // The number of open connections, 0 or 1.
  std::size_t open_connections() const;

 private:
  using Clock = std::chrono::steady_clock;

  void give_back(std::optional<Connection>& connection);
  void reap(std::stop_token stop);

  const ConnectOptions connect_;
  const PoolOptions options_;

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<Connection> idle_;
  bool lent_ = false;
  bool closed_ = false;
  Clock::time_point opened_at_{};
  Clock::time_point idle_since_{};
  std::jthread reaper_;
};

}  // namespace norvel::db
