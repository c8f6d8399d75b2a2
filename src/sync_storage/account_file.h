// Finding and opening the account file that a sync command works on.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "db/connection.h"

namespace norvel::sync_storage {

// Names the application data folder; throws with the shell's text when it
// cannot.
using DataDirResolver = std::function<std::filesystem::path()>;

// Opens the account file of `account_id` (named by account_database_name)
// without creating it or following a link to it (foreign keys on, a busy
// time-out of 10 seconds) and checks that it is bound to this server and this
// account, byte for byte. Throws the command's error text.
db::Connection open_account_space_for_sync(const DataDirResolver& data_dir,
                                           const std::string& account_id);

}  // namespace norvel::sync_storage
