// The import snapshot: the fingerprint of one local task with its subtasks as
// it stood when it was last imported. Stored snapshots are compared byte for
// byte with fresh ones, so the text form is fixed in every detail: compact
// JSON {"subtasks":[[id,title,completed,sort_order,created_at],...],
// "task":[title,body,due_date,scheduled_date,important,urgent,completed,
// sort_order,created_at,updated_at,category]}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/statement.h"

namespace norvel {

struct TaskRow {
  std::string id;
  std::string title;
  std::string body;
  std::optional<std::string> due_date;
  std::optional<std::string> scheduled_date;
  std::int64_t important = 0;
  std::int64_t urgent = 0;
  std::int64_t completed = 0;
  std::int64_t sort_order = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> category;
};

struct SubtaskRow {
  std::string id;
  std::string title;
  std::int64_t completed = 0;
  std::int64_t sort_order = 0;
  std::string created_at;
};

// Reads the current row by column name; the statement may hold more columns.
// A missing column or a value of another type than the schema's throws
// db::Error.
TaskRow read_task_row(const db::Statement& row);
SubtaskRow read_subtask_row(const db::Statement& row);

// The five-element entry of one subtask.
nlohmann::json subtask_snapshot(const SubtaskRow& subtask);

// The snapshot text, the subtask entries in the order given. Throws
// std::exception for text that is not UTF-8 (only a broken file holds it).
std::string task_snapshot(const TaskRow& task, const std::vector<SubtaskRow>& subtasks);

// The snapshot without sort orders and with the subtasks sorted by id, for
// comparisons that ignore order.
nlohmann::json normalize_import_snapshot(const std::string& snapshot);

}  // namespace norvel
