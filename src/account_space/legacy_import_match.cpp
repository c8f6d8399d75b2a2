/*
 * Looks for an account task with the local task's id and creation time, which the query returns
 * only while the notes.db import marker row exists. If the local task was last changed no later
 * than the marker's time, it is taken as the same task. Otherwise the normalised snapshots of both
 * tasks, each with its subtasks, decide.
 */
#include "account_space/legacy_import_match.h"

namespace norvel {

LegacyMatch match_legacy_import(const TaskRow& task, const std::vector<SubtaskRow>& subtasks,
                                db::Connection& connection) {
  auto found = connection.prepare(
      "SELECT tasks.*, julianday(?) <= julianday(account_imports.imported_at) AS "
      "source_predates_import\n"
      "        FROM tasks JOIN account_imports ON singleton=1 AND source_space='notes.db'\n"
      "        WHERE tasks.id=? AND tasks.created_at=?");
  // The binds follow the placeholders: the local change time goes to julianday, then the id, then
  // the creation time.
  found.bind(1, task.updated_at).bind(2, task.id).bind(3, task.created_at);
  if (!found.step()) return LegacyMatch::absent;
  // A time julianday cannot read gives NULL: the full comparison decides.
  if (found.optional_int64(found.column_count() - 1).value_or(0) == 1) return LegacyMatch::same;
  // tasks.* puts the extra flag in the last column, and reading by column name ignores it.
  TaskRow account_task = read_task_row(found);

  // No ORDER BY is needed, because normalising sorts the subtasks by id before the comparison.
  auto listed = connection.prepare("SELECT * FROM subtasks WHERE task_id=?");
  listed.bind(1, task.id);
  std::vector<SubtaskRow> account_subtasks;
  while (listed.step()) account_subtasks.push_back(read_subtask_row(listed));

  bool same = normalize_import_snapshot(task_snapshot(task, subtasks)) ==
              normalize_import_snapshot(task_snapshot(account_task, account_subtasks));
  return same ? LegacyMatch::same : LegacyMatch::different;
}

}  // namespace norvel
