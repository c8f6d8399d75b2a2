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

struct LocalEvent {
  std::int64_t source_id;
  std::string occurred_at;
  std::string local_date;
  std::string task_id;
  std::optional<std::string> subtask_id;
  std::string event_type;
  std::optional<std::string> before_value;
  std::optional<std::string> after_value;
  // Where it already is in the account space, if anywhere.
  std::optional<std::int64_t> present_as;
  // Recorded without the account event it went to (by an earlier build).
  bool recorded_without_target;
};

// The account event each recorded local event went to must still hold that
// event: ids of task_events are reused once the local space has been
// cleared, so a recorded id may now name a new event, which is then copied.
// The subtask of an event lies on the copy of its subtask, or on none (the
// subtask had no copy then); a subtask copy that another local subtask is
// now recorded for is not its own. Events recorded without their account
// event are looked for by their values under the task's copy or its own id,
// and get it recorded when found.
constexpr const char* kLocalEvents =
    "SELECT e.id,e.occurred_at,e.local_date,m.target_task_id,sm.target_subtask_id,"
    "e.event_type,e.before_value,e.after_value,"
    "CASE WHEN ie.source_event_id IS NULL THEN NULL "
    "WHEN ie.target_event_id IS NOT NULL THEN "
    "(SELECT r.id FROM task_events r WHERE r.id=ie.target_event_id "
    "AND r.local_date=e.local_date AND r.occurred_at=e.occurred_at "
    "AND r.event_type=e.event_type AND r.before_value IS e.before_value "
    "AND r.after_value IS e.after_value AND CASE WHEN e.subtask_id IS NULL "
    "THEN r.subtask_id IS NULL ELSE r.subtask_id IS NULL OR r.subtask_id=e.subtask_id "
    "OR r.subtask_id IS sm.target_subtask_id OR NOT EXISTS (SELECT 1 FROM imported_subtasks o "
    "WHERE o.target_subtask_id=r.subtask_id) END) "
    "ELSE coalesce((SELECT x.id FROM task_events x WHERE x.task_id=m.target_task_id "
    "AND x.local_date=e.local_date AND x.occurred_at=e.occurred_at "
    "AND x.subtask_id IS sm.target_subtask_id AND x.event_type=e.event_type "
    "AND x.before_value IS e.before_value AND x.after_value IS e.after_value ORDER BY x.id LIMIT "
    "1),"
    "(SELECT x.id FROM task_events x WHERE x.task_id=e.task_id "
    "AND x.local_date=e.local_date AND x.occurred_at=e.occurred_at "
    "AND x.subtask_id IS e.subtask_id AND x.event_type=e.event_type "
    "AND x.before_value IS e.before_value AND x.after_value IS e.after_value ORDER BY x.id LIMIT "
    "1)) "
    "END,ie.source_event_id IS NOT NULL AND ie.target_event_id IS NULL "
    "FROM local_source.task_events e "
    "JOIN imported_tasks m ON m.source_task_id=e.task_id "
    "LEFT JOIN imported_subtasks sm ON sm.source_subtask_id=e.subtask_id "
    "AND sm.source_task_id=e.task_id "
    "LEFT JOIN imported_events ie ON ie.source_event_id=e.id "
    "ORDER BY e.id";

// Read whole before anything is written: the query reads the tables the
// copies go to.
std::vector<LocalEvent> local_events(db::Connection& connection) {
  auto statement = connection.prepare(kLocalEvents);
  std::vector<LocalEvent> events;
  while (statement.step()) {
    events.push_back({statement.int64(0), statement.text(1), statement.text(2), statement.text(3),
                      statement.optional_text(4), statement.text(5), statement.optional_text(6),
                      statement.optional_text(7), statement.optional_int64(8),
                      statement.int64(9) != 0});
  }
  return events;
}

void copy_events(db::Connection& connection) {
  std::vector<LocalEvent> events = local_events(connection);
  auto insert = connection.prepare(
      "INSERT INTO task_events(occurred_at,local_date,task_id,subtask_id,event_type,"
      "before_value,after_value) VALUES(?,?,?,?,?,?,?)");
  // A reused local id is recorded already: the record moves to the new event.
  auto record = connection.prepare(
      "INSERT INTO imported_events(source_event_id,target_event_id) VALUES(?,?) "
      "ON CONFLICT(source_event_id) DO UPDATE SET target_event_id=excluded.target_event_id");
  for (const LocalEvent& event : events) {
    if (event.present_as) {
      if (event.recorded_without_target) {
        record.reset();
        record.bind(1, event.source_id).bind(2, *event.present_as).run();
      }
      continue;
    }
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
    record.bind(1, event.source_id).bind(2, connection.last_insert_rowid()).run();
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
      "INSERT OR IGNORE INTO imported_events(source_event_id,target_event_id)\n"
      "                SELECT e.id,existing.id FROM local_source.task_events e JOIN task_events "
      "existing ON "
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
