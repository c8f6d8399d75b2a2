// The frame every sync command runs in: the account file is opened and
// verified for the one call, the command's steps run in exactly one
// transaction, and the file is closed again before the reply. Nothing is kept
// between calls.
#pragma once

#include <functional>
#include <string>

#include "db/connection.h"
#include "sync_storage/account_file.h"

namespace norvel::sync_storage {

// What the steps decided: commit their writes, or leave (they wrote nothing).
enum class Finish { kCommit, kNothingToDo };

using SyncSteps = std::function<Finish(db::Connection&)>;

// Opens the account file, begins the transaction, runs `steps` and commits.
// Any failure (thrown) rolls back everything the steps wrote, the guard row
// of a cloud task included, and the connection is closed before the error
// goes on to the caller.
void run_sync_transaction(const DataDirResolver& data_dir, const std::string& account_id,
                          const SyncSteps& steps);

}  // namespace norvel::sync_storage
