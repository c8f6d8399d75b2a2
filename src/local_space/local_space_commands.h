// The local space commands: inspect, back up and clear notes.db, the local
// space in the application data folder.
//
// Each opens its own connection to notes.db for the call (never creating the
// file: only the SQL bridge creates and migrates it) and closes it before it
// returns. Each refuses a notes.db that is bound to an account or still holds
// sync operations, so that data of an account space is never touched. Every
// failure throws CommandError with the text the user sees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/reply.h"

namespace norvel {

// What the local space holds.
struct LocalSpaceSummary {
  std::int64_t task_count = 0;     // rows of tasks
  std::int64_t subtask_count = 0;  // rows of subtasks
  // rows of history_days, history_tasks, history_subtasks and task_events
  std::int64_t history_count = 0;

  bool operator==(const LocalSpaceSummary&) const = default;
};

// {"taskCount", "subtaskCount", "historyCount"}, in this order.
Json to_json(const LocalSpaceSummary& summary);

// Reads a summary from an object with the three members (others ignored) or
// from an array of exactly the three counts in that order; each a JSON
// integer within the signed 64-bit range. Throws std::invalid_argument with
// the reader's text, e.g. "missing field `historyCount`".
LocalSpaceSummary read_local_space_summary(const Json& value);

// Counts the local space; writes nothing.
LocalSpaceSummary inspect_local_space(const std::filesystem::path& data_dir);

// Writes a compacted copy of notes.db to "backups/notes-<new uuid>.db" in the
// data folder and returns its full path. notes.db is not changed. The copy
// gets that name only once it is whole and synced to disk: a backup cut
// short leaves at most "notes-<uuid>.db.partial", which the next backup
// removes.
std::string backup_local_space(const std::filesystem::path& data_dir);

// Empties tasks, subtasks, the day history and the command receipts in one
// transaction, provided the counts still equal `expected` (those the user
// confirmed). On any failure notes.db is unchanged.
void clear_local_space(const std::filesystem::path& data_dir, const LocalSpaceSummary& expected);

}  // namespace norvel
