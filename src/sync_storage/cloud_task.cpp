/*
 * Writes a task received from the cloud into the local tasks and subtasks tables. apply_cloud_task
 * first sets a row in sync_apply_guard. It then either deletes the task, or validates the payload,
 * upserts the task row, replaces every subtask and puts back the task's completed and updated_at.
 * Finally it clears the guard row. Validation throws CommandError with a fixed text naming the
 * field, and database failures go through as_step with a stage text; either way, writes already
 * made are left for the caller's transaction to undo.
 */
#include "sync_storage/cloud_task.h"

#include <map>
#include <optional>

#include "sync_storage/step_error.h"

namespace norvel::sync_storage {

namespace {

struct TaskRow {
  std::string title;
  std::string body;
  std::optional<std::string> category;
  std::optional<std::string> due_date;
  std::optional<std::string> scheduled_date;
  std::int64_t important;
  std::int64_t urgent;
  std::int64_t completed;
  std::string created_at;
  std::string updated_at;
  std::optional<std::int64_t> sort_order;
};

// A member that is an integer within the signed 64-bit range; anything else
// counts as absent.
std::optional<std::int64_t> optional_sort_order(const Json& object) {
  // Examples: 5 and -5 are kept; 2^63 sent as unsigned is out of range and counts as absent; 5.0
  // and "5" are absent.
  auto member = object.find("sort_order");
  if (member == object.end()) return std::nullopt;
  if (member->is_number_unsigned()) {
    auto value = member->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (member->is_number_integer()) return member->get<std::int64_t>();
  return std::nullopt;
}

bool is_flag(const Json& value) {
  if (!value.is_number_integer()) return false;  // true, 1.0 and "1" are not flags
  // An unsigned value counts only when it is 0 or 1; a signed one is compared the same way, so -1
  // is refused.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= 1;
  std::int64_t number = value.get<std::int64_t>();
  return number == 0 || number == 1;
}

// Fields are read in a fixed order, so a payload with several bad fields reports the first of them
// in this order, starting with title.
TaskRow read_task_row(const Json& payload) {
  TaskRow row;
  row.title = read_cloud_text_field(payload, "title");
  row.body = read_cloud_text_field(payload, "body");
  row.category = read_cloud_optional_text_field(payload, "category");
  row.due_date = read_cloud_optional_text_field(payload, "due_date");
  row.scheduled_date = read_cloud_optional_text_field(payload, "scheduled_date");
  row.important = read_cloud_flag_field(payload, "important");
  row.urgent = read_cloud_flag_field(payload, "urgent");
  row.completed = read_cloud_flag_field(payload, "completed");
  row.created_at = read_cloud_text_field(payload, "created_at");
  row.updated_at = read_cloud_text_field(payload, "updated_at");
  // sort_order alone never fails: a missing or bad value just becomes absent.
  row.sort_order = optional_sort_order(payload);
  return row;
}

void bind_optional(db::Statement& statement, int index, const std::optional<std::int64_t>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind(index, nullptr);
  }
}

void upsert_task(db::Connection& connection, const std::string& task_id, const TaskRow& row) {
  as_step("应用云端任务失败", [&] {
    // A new row gets sort order 0 when the payload has none, while an existing row keeps its own
    // order. created_at is written only on insert, so a conflict keeps the local creation time.
    auto upsert = connection.prepare(
        "INSERT INTO tasks(id,title,body,category,due_date,scheduled_date,important,urgent,"
        "completed,created_at,updated_at,sort_order) VALUES(?,?,?,?,?,?,?,?,?,?,?,coalesce(?,0)) "
        "ON CONFLICT(id) DO UPDATE SET title=excluded.title,body=excluded.body,"
        "category=excluded.category,due_date=excluded.due_date,"
        "scheduled_date=excluded.scheduled_date,important=excluded.important,"
        "urgent=excluded.urgent,completed=excluded.completed,updated_at=excluded.updated_at,"
        "sort_order=coalesce(?,tasks.sort_order)");
    upsert.bind(1, task_id).bind(2, row.title).bind(3, row.body).bind(4, row.category);
    upsert.bind(5, row.due_date).bind(6, row.scheduled_date).bind(7, row.important);
    upsert.bind(8, row.urgent).bind(9, row.completed).bind(10, row.created_at);
    upsert.bind(11, row.updated_at);
    // The same order is bound twice, once for each coalesce in the statement.
    bind_optional(upsert, 12, row.sort_order);
    bind_optional(upsert, 13, row.sort_order);
    upsert.run();
  });
}

std::map<std::string, std::int64_t> subtask_orders(db::Connection& connection,
                                                   const std::string& task_id) {
  std::map<std::string, std::int64_t> orders;
  // replace_subtasks reads these before deleting, so stored orders survive a payload that omits
  // them.
  as_step("读取子任务顺序失败", [&] {
    auto query = connection.prepare("SELECT id,sort_order FROM subtasks WHERE task_id=?");
    query.bind(1, task_id);
    while (query.step()) orders[query.text(0)] = query.int64(1);
  });
  return orders;
}

struct SubtaskRow {
  std::string id;
  std::string title;
  std::int64_t completed;
  std::string created_at;
  std::int64_t sort_order;
};

// The checks in their fixed order: ownership first, so an element of another
// task is reported as such even when its other members are missing.
SubtaskRow read_subtask(const Json& element, const std::string& task_id,
                        const std::map<std::string, std::int64_t>& old_orders) {
  auto text_member = [&](const char* name) -> const Json* {
    auto member = element.find(name);
    return member != element.end() && member->is_string() ? &*member : nullptr;
  };
  // A non-object element fails the ownership check, which comes first.
  if (!element.is_object()) throw CommandError("云端子任务归属不匹配");
  const Json* owner = text_member("task_id");
  if (!owner || owner->get_ref<const std::string&>() != task_id) {
    throw CommandError("云端子任务归属不匹配");
  }
  const Json* id = text_member("id");
  if (!id) throw CommandError("云端子任务编号无效");
  const Json* title = text_member("title");
  if (!title) throw CommandError("云端子任务标题无效");
  auto completed = element.find("completed");
  if (completed == element.end() || !is_flag(*completed)) throw CommandError("云端子任务状态无效");
  const Json* created_at = text_member("created_at");
  if (!created_at) throw CommandError("云端子任务时间无效");

  // completed has passed is_flag, so it is read as 0 or 1; sort_order starts at 0.
  SubtaskRow row{id->get<std::string>(), title->get<std::string>(), completed->get<std::int64_t>(),
                 created_at->get<std::string>(), 0};
  // The order comes from the element, else from the previous row with the same id, else stays 0.
  // For example, a subtask s1 stored at 3 and sent without sort_order is reinserted at 3.
  if (auto order = optional_sort_order(element)) {
    row.sort_order = *order;
  } else if (auto old = old_orders.find(row.id); old != old_orders.end()) {
    row.sort_order = old->second;
  }
  return row;
}

void replace_subtasks(db::Connection& connection, const std::string& task_id,
                      const Json& subtasks) {
  std::map<std::string, std::int64_t> old_orders = subtask_orders(connection, task_id);
  as_step("更新云端子任务失败", [&] {
    // Every subtask of the task is deleted, including ones the payload leaves out, so an empty
    // array leaves the task with none.
    connection.prepare("DELETE FROM subtasks WHERE task_id=?").bind(1, task_id).run();
  });
  // Compiled once for all the subtasks (with the triggers it fires, that is
  // most of an insert's cost), on the first that needs it.
  std::optional<db::Statement> insert;
  for (const Json& element : subtasks) {
    // Elements are validated one at a time between inserts, so a bad element after good ones
    // throws with the earlier ones already inserted.
    SubtaskRow row = read_subtask(element, task_id, old_orders);
    as_step("应用云端子任务失败", [&] {
      if (insert) {
        // reset lets the compiled statement run again with new bindings.
        insert->reset();
      } else {
        insert.emplace(connection.prepare(
            "INSERT INTO subtasks(id,task_id,title,completed,created_at,sort_order) "
            "VALUES(?,?,?,?,?,?)"));
      }
      insert->bind(1, row.id).bind(2, task_id).bind(3, row.title).bind(4, row.completed);
      insert->bind(5, row.created_at).bind(6, row.sort_order);
      insert->run();
    });
  }
}

}  // namespace

// A missing or non-string member throws with the field name appended; an empty string is accepted.
std::string read_cloud_text_field(const Json& payload, const char* name) {
  auto member = payload.find(name);
  if (member == payload.end() || !member->is_string()) {
    throw CommandError(std::string("云端任务缺少字段：") + name);
  }
  return member->get<std::string>();
}

// Only an explicit null reads as absent. A missing member or any other type throws, so a payload
// without "category" fails.
std::optional<std::string> read_cloud_optional_text_field(const Json& payload, const char* name) {
  auto member = payload.find(name);
  if (member != payload.end()) {
    if (member->is_null()) return std::nullopt;
    if (member->is_string()) return member->get<std::string>();
  }
  throw CommandError(std::string("云端任务字段无效：") + name);
}

// Flag fields must be the integer 0 or 1 and are returned as that integer.
std::int64_t read_cloud_flag_field(const Json& payload, const char* name) {
  auto member = payload.find(name);
  if (member == payload.end() || !is_flag(*member)) {
    throw CommandError(std::string("云端任务字段无效：") + name);
  }
  return member->get<std::int64_t>();
}

void apply_cloud_task(db::Connection& connection, const std::string& task_id,
                      const std::optional<Json>& payload) {
  as_step("设置同步应用标记失败", [&] {
    // OR IGNORE keeps this step from failing when the row is already there.
    connection.execute_script("INSERT OR IGNORE INTO sync_apply_guard(singleton) VALUES(1)");
  });
  if (!payload) {
    // A missing payload means deletion; this step deletes only the tasks row.
    as_step("应用云端删除失败",
            [&] { connection.prepare("DELETE FROM tasks WHERE id=?").bind(1, task_id).run(); });
  } else {
    const Json& task = *payload;
    auto id = task.is_object() ? task.find("id") : task.end();
    // The id is checked before any field is read, so a mismatched payload writes nothing but the
    // guard row.
    if (!task.is_object() || id == task.end() || !id->is_string() ||
        id->get_ref<const std::string&>() != task_id) {
      throw CommandError("云端任务编号不匹配");
    }
    TaskRow row = read_task_row(task);
    upsert_task(connection, task_id, row);
    auto subtasks = task.find("subtasks");
    // This check comes after the upsert, so a payload without a subtask array throws with the task
    // row already written.
    if (subtasks == task.end() || !subtasks->is_array()) throw CommandError("云端子任务列表无效");
    replace_subtasks(connection, task_id, *subtasks);
    // The completion triggers of the subtask writes above recomputed
    // `completed` and stamped `updated_at` with the current time; the stored
    // task must equal the payload, so both are put back.
    as_step("恢复云端任务状态失败", [&] {
      auto restore = connection.prepare("UPDATE tasks SET completed=?,updated_at=? WHERE id=?");
      restore.bind(1, row.completed).bind(2, row.updated_at).bind(3, task_id).run();
    });
  }
  // Reached only when every step above succeeded; a throw earlier leaves the guard row for the
  // caller's rollback.
  as_step("清除同步应用标记失败",
          [&] { connection.execute_script("DELETE FROM sync_apply_guard WHERE singleton=1"); });
}

}  // namespace norvel::sync_storage
