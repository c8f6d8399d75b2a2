// Whether the account space already holds a local task that an earlier
// import copied under its own id while recording only its marker row.
#pragma once

#include <vector>

#include "account_space/import_snapshot.h"
#include "db/connection.h"

namespace norvel {

enum class LegacyMatch {
  absent,     // no task of that id and creation time from a marked import
  same,       // that very task, unchanged for the import's purpose
  different,  // a task of the same id and creation time that differs
};

// Reads only. Sort orders and the order of subtasks play no part. Throws
// db::Error with SQLite's text when a query fails.
LegacyMatch match_legacy_import(const TaskRow& task, const std::vector<SubtaskRow>& subtasks,
                                db::Connection& connection);

}  // namespace norvel
