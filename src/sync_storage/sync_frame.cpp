#include "sync_storage/sync_frame.h"

#include "db/transaction.h"

namespace norvel::sync_storage {

void run_sync_transaction(const DataDirResolver& data_dir, const std::string& account_id,
                          const SyncSteps& steps) {
  db::Connection connection = open_account_space_for_sync(data_dir, account_id);
  // The write lock is taken at the start: the page's bridge may write to the
  // same file, and a transaction that read first could otherwise fail
  // half-way when it begins to write.
  db::Transaction transaction(connection, db::TransactionMode::immediate);
  if (steps(connection) == Finish::kCommit) transaction.commit();
}

}  // namespace norvel::sync_storage
