// The files of the account spaces: the name rule that turns an account id
// into a file name and the known tables of the schema.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace norvel {

// "account-{id}.db" for a valid account id: exactly 36 bytes, "-" at
// positions 8, 13, 18 and 23, 0-9 or a-f everywhere else. Throws
// CommandError "账号标识无效" otherwise. This is what keeps an id from the
// server from naming any other path, so it runs before any path is formed.
std::string account_database_name(std::string_view account_id);

// The database URL under which the SQL bridge opens an account file.
std::string account_database_url(std::string_view account_id);

// The twenty data tables of the schema, in the order they are counted. SQL
// that needs a table name takes it only from here, never from a file.
inline constexpr std::array<std::string_view, 20> kKnownTables{"tasks",
                                                               "subtasks",
                                                               "history_days",
                                                               "history_tasks",
                                                               "history_subtasks",
                                                               "task_events",
                                                               "history_observations",
                                                               "history_commands",
                                                               "sync_outbox",
                                                               "local_task_commands",
                                                               "local_command_receipts",
                                                               "account_imports",
                                                               "sync_state",
                                                               "sync_task_state",
                                                               "sync_conflicts",
                                                               "sync_remote_history",
                                                               "imported_tasks",
                                                               "imported_subtasks",
                                                               "imported_events",
                                                               "sync_apply_guard"};

}  // namespace norvel
