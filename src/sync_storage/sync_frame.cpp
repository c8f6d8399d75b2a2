#include "sync_storage/sync_frame.h"

#include "db/transaction.h"
#include "sync_storage/step_error.h"

namespace norvel::sync_storage {

void run_sync_transaction(const DataDirResolver& data_dir, const std::string& account_id,
                          const SyncSteps& steps) {
  db::Connection connection = open_account_space_for_sync(data_dir, account_id);
  // The page reads this file through its bridge, which refuses any value
  // beyond this bound: a larger one, a server's 17 MiB title say, would make
  // its row unreadable there. It is refused here, before it is stored.
  connection.limit_length(db::kMaxValueBytes);
  try {
    // The write lock is taken at the start: the page's bridge may write to
    // the same file, and a transaction that read first could otherwise fail
    // half-way when it begins to write.
    db::Transaction transaction(connection, db::TransactionMode::immediate);
    if (steps(connection) == Finish::kCommit) transaction.commit();
  } catch (const db::Error& error) {
    if (too_big(error)) fail_too_big(error);
    throw;
  }
}

}  // namespace norvel::sync_storage
