// The day history and task events of the local space, copied by the import
// after its task loop, with task and subtask ids translated through the
// mappings the loop has just completed.
#include <optional>
#include <string>
#include <vector>

#include "account_space/local_import.h"

namespace norvel {

namespace {

[[noreturn]] void fail(const char* step, const std::exception& cause) {
  throw CommandError(std::string(step) + "：" + cause.what());
}

void run(db::Connection& connection, const char* message, const char* sql) {
  try {
    connection.prepare(sql).run();
  } catch (const std::exception& error) {
    fail(message, error);
  }
}

struct PendingEvent {
  std::int64_t source_id;
  std::string occurred_at;
  std::string local_date;
  std::string task_id;
  std::optional<std::string> subtask_id;
  std::string event_type;
  std::optional<std::string> before_value;
  std::optional<std::string> after_value;
};

// Local events not in the account space yet. An event id recorded in
// imported_events is not enough to skip an event: ids of task_events are
// reused once the local space has been cleared, so the recorded id must also
// have its values in the account space (under the task's copy or its own
// id), or the event is a new one.
std::vector<PendingEvent> pending_events(db::Connection& connection) {
  auto statement = connection.prepare(
      "SELECT e.id,e.occurred_at,e.local_date,m.target_task_id,sm.target_subtask_id,"
      "e.event_type,e.before_value,e.after_value FROM local_source.task_events e "
      "JOIN imported_tasks m ON m.source_task_id=e.task_id "
      "LEFT JOIN imported_subtasks sm ON sm.source_subtask_id=e.subtask_id "
      "AND sm.source_task_id=e.task_id "
      "WHERE NOT EXISTS (SELECT 1 FROM imported_events ie JOIN task_events x "
      "ON x.task_id IN (m.target_task_id, e.task_id) AND x.local_date=e.local_date "
      "WHERE ie.source_event_id=e.id AND x.occurred_at=e.occurred_at "
      "AND x.event_type=e.event_type AND x.before_value IS e.before_value "
      "AND x.after_value IS e.after_value) "
      "ORDER BY e.id");
  std::vector<PendingEvent> events;
  while (statement.step()) {
    events.push_back({statement.int64(0), statement.text(1), statement.text(2), statement.text(3),
                      statement.optional_text(4), statement.text(5), statement.optional_text(6),
                      statement.optional_text(7)});
  }
  return events;
}

void copy_events(db::Connection& connection) {
  std::vector<PendingEvent> events = pending_events(connection);
  auto insert = connection.prepare(
      "INSERT INTO task_events(occurred_at,local_date,task_id,subtask_id,event_type,"
      "before_value,after_value) VALUES(?,?,?,?,?,?,?)");
  // A reused local id may be recorded already; the record stands for both.
  auto record =
      connection.prepare("INSERT OR IGNORE INTO imported_events(source_event_id) VALUES(?)");
  for (const PendingEvent& event : events) {
    try {
      insert.reset();
      insert.bind(1, event.occurred_at)
          .bind(2, event.local_date)
          .bind(3, event.task_id)
          .bind(4, event.subtask_id)
          .bind(5, event.event_type)
          .bind(6, event.before_value)
          .bind(7, event.after_value)
          .run();
    } catch (const std::exception& error) {
      fail("导入历史事件失败", error);
    }
    record.reset();
    record.bind(1, event.source_id).run();
  }
}

}  // namespace

void import_local_history(db::Connection& connection) {
  run(connection, "导入历史日期失败",
      "INSERT INTO history_days(local_date,status,last_observed_at,finalized_at)\n"
      "                SELECT local_date,status,last_observed_at,finalized_at FROM "
      "local_source.history_days WHERE true\n"
      "                ON CONFLICT(local_date) DO UPDATE SET\n"
      "                    status=CASE WHEN history_days.status=excluded.status THEN "
      "history_days.status ELSE 'incomplete' END,\n"
      "                    last_observed_at=coalesce(max(history_days.last_observed_at,"
      "excluded.last_observed_at),history_days.last_observed_at,excluded.last_observed_at),\n"
      "                    finalized_at=coalesce(max(history_days.finalized_at,"
      "excluded.finalized_at),history_days.finalized_at,excluded.finalized_at)");
  run(connection, "导入历史任务失败",
      "INSERT OR IGNORE INTO history_tasks(local_date,task_id,title,body,due_date,important,"
      "urgent,completed,captured_at) SELECT h.local_date,m.target_task_id,h.title,h.body,"
      "h.due_date,h.important,h.urgent,h.completed,h.captured_at FROM local_source.history_tasks "
      "h JOIN imported_tasks m ON m.source_task_id=h.task_id");
  run(connection, "导入历史子任务失败",
      "INSERT OR IGNORE INTO history_subtasks(local_date,task_id,subtask_id,title,completed) "
      "SELECT h.local_date,m.target_task_id,sm.target_subtask_id,h.title,h.completed FROM "
      "local_source.history_subtasks h JOIN imported_tasks m ON m.source_task_id=h.task_id "
      "JOIN imported_subtasks sm ON sm.source_subtask_id=h.subtask_id AND "
      "sm.source_task_id=h.task_id");
  run(connection, "核对旧版导入事件失败",
      "INSERT OR IGNORE INTO imported_events(source_event_id)\n"
      "                SELECT e.id FROM local_source.task_events e JOIN task_events existing ON "
      "existing.id=e.id\n"
      "                WHERE EXISTS (SELECT 1 FROM account_imports WHERE singleton=1 AND "
      "source_space='notes.db')\n"
      "                AND existing.task_id=e.task_id AND existing.local_date=e.local_date AND "
      "existing.occurred_at=e.occurred_at\n"
      "                AND existing.subtask_id IS e.subtask_id AND "
      "existing.event_type=e.event_type\n"
      "                AND existing.before_value IS e.before_value AND existing.after_value IS "
      "e.after_value");
  copy_events(connection);
  connection
      .prepare(
          "INSERT OR IGNORE INTO account_imports VALUES(1,?,strftime('%Y-%m-%dT%H:%M:%fZ','now'))")
      .bind(1, "notes.db")
      .run();
}

}  // namespace norvel
