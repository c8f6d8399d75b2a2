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

// "account-{id}.db" for an id of 36 characters, lower-case hexadecimal digits
// with hyphens at 8, 13, 18 and 23; otherwise throws "账号标识无效".
std::string account_database_name(const std::string& account_id);

// Opens the account file of `account_id` without creating it (foreign keys
// on, a busy time-out of 10 seconds) and checks that it is bound to this
// server and this account, byte for byte. Throws the command's error text.
db::Connection open_account_space_for_sync(const DataDirResolver& data_dir,
                                           const std::string& account_id);

}  // namespace norvel::sync_storage
