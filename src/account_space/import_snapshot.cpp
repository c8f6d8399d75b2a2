#include "account_space/import_snapshot.h"

#include <algorithm>

#include "core/reply.h"
#include "db/error.h"

namespace norvel {

namespace {

using nlohmann::json;

int column(const db::Statement& row, std::string_view name) {
  for (int i = 0; i < row.column_count(); ++i) {
    if (row.column_name(i) == name) return i;
  }
  throw db::Error("no column named " + std::string(name));
}

std::string text(const db::Statement& row, std::string_view name) {
  return row.text(column(row, name));
}
std::optional<std::string> optional_text(const db::Statement& row, std::string_view name) {
  return row.optional_text(column(row, name));
}
std::int64_t integer(const db::Statement& row, std::string_view name) {
  return row.int64(column(row, name));
}

json optional(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

}  // namespace

TaskRow read_task_row(const db::Statement& row) {
  return {.id = text(row, "id"),
          .title = text(row, "title"),
          .body = text(row, "body"),
          .due_date = optional_text(row, "due_date"),
          .scheduled_date = optional_text(row, "scheduled_date"),
          .important = integer(row, "important"),
          .urgent = integer(row, "urgent"),
          .completed = integer(row, "completed"),
          .sort_order = integer(row, "sort_order"),
          .created_at = text(row, "created_at"),
          .updated_at = text(row, "updated_at"),
          .category = optional_text(row, "category")};
}

SubtaskRow read_subtask_row(const db::Statement& row) {
  return {.id = text(row, "id"),
          .title = text(row, "title"),
          .completed = integer(row, "completed"),
          .sort_order = integer(row, "sort_order"),
          .created_at = text(row, "created_at")};
}

json subtask_snapshot(const SubtaskRow& subtask) {
  return json::array(
      {subtask.id, subtask.title, subtask.completed, subtask.sort_order, subtask.created_at});
}

std::string task_snapshot(const TaskRow& task, const std::vector<SubtaskRow>& subtasks) {
  json entries = json::array();
  for (const SubtaskRow& subtask : subtasks) entries.push_back(subtask_snapshot(subtask));
  json values =
      json::array({task.title, task.body, optional(task.due_date), optional(task.scheduled_date),
                   task.important, task.urgent, task.completed, task.sort_order, task.created_at,
                   task.updated_at, optional(task.category)});
  // nlohmann::json keeps object members sorted by name ("subtasks" before
  // "task"); its writer escapes exactly the quotation mark, the backslash and
  // the characters below U+0020 (\b \t \n \f \r by name, the rest as \u00xx
  // in lower case) and writes everything else as its UTF-8 bytes. A column
  // holding bytes that are not UTF-8 comes out with U+FFFD in their place,
  // so one such task does not stop the import of the others.
  json snapshot = json::object();
  snapshot["task"] = std::move(values);
  snapshot["subtasks"] = std::move(entries);
  return to_json_text(snapshot);
}

json normalize_import_snapshot(const std::string& snapshot) {
  json value = json::parse(snapshot);
  json& task = value.at("task");
  task.erase(task.begin() + 7);
  json& subtasks = value.at("subtasks");
  for (json& entry : subtasks) entry.erase(entry.begin() + 3);
  std::stable_sort(subtasks.begin(), subtasks.end(), [](const json& a, const json& b) {
    const json& left = a.at(0);
    const json& right = b.at(0);
    if (!left.is_string() || !right.is_string()) return !left.is_string() && right.is_string();
    return left.get_ref<const std::string&>() < right.get_ref<const std::string&>();
  });
  return value;
}

}  // namespace norvel
