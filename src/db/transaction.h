// A transaction that rolls back unless it was committed.
#pragma once

#include "db/connection.h"

namespace norvel::db {

enum class TransactionMode {
  // Takes the write lock when the first write runs.
  deferred,
  // Takes the write lock at once, so that a writer waits (busy time-out) at
  // the start instead of failing half-way when another connection writes.
  immediate,
};

// Begins a transaction on construction. commit() makes it permanent; if the
// object is destroyed without a successful commit (an exception, an early
// return), everything it did is rolled back. Not nestable.
class Transaction {
 public:
  explicit Transaction(Connection& connection, TransactionMode mode = TransactionMode::immediate);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Throws Error when COMMIT fails; the transaction is then still open and
  // the destructor rolls it back.
  void commit();
  // Rolls back now. A failure of ROLLBACK throws Error.
  void rollback();

 private:
  Connection& connection_;
  bool open_ = true;
};

}  // namespace norvel::db
