#include "db/transaction.h"

namespace norvel::db {

Transaction::Transaction(Connection& connection, TransactionMode mode) : connection_(connection) {
  connection_.execute_script(mode == TransactionMode::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  if (!open_) return;
  // SQLite may already have rolled back by itself (some errors, or a
  // trigger's RAISE(ROLLBACK)); ROLLBACK would then fail.
  if (connection_.autocommit()) return;
  try {
    connection_.execute_script("ROLLBACK");
  } catch (const Error&) {
    // Nothing more can be done here; the connection's next BEGIN will fail
    // and report it.
  }
}

void Transaction::commit() {
  connection_.execute_script("COMMIT");
  open_ = false;
}

void Transaction::rollback() {
  open_ = false;
  if (!connection_.autocommit()) connection_.execute_script("ROLLBACK");
}

}  // namespace norvel::db
