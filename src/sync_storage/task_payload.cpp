/*
 * Reads a stored task as the schema's shared payload query renders it, and trims task objects
 * loaded by the page down to TaskPayload members, one level into their subtasks.
 */
#include "sync_storage/task_payload.h"

#include <algorithm>

#include "core/json_text.h"
#include "local_space/migrations.h"

namespace norvel::sync_storage {

namespace {

// Copies only the keys that appear in members, with their values whole; the name check is a linear
// search over the N names.
template <std::size_t N>
Json keep_members(const Json& object, const std::array<std::string_view, N>& members) {
  Json out = Json::object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (std::find(members.begin(), members.end(), it.key()) != members.end()) {
      out[it.key()] = it.value();
    }
  }
  return out;
}

}  // namespace

std::optional<Json> local_task_payload(db::Connection& connection, const std::string& task_id) {
  auto query = connection.prepare(local_space::kTaskPayloadQuery);
  query.bind(1, task_id);
  if (!query.step()) return std::nullopt;
  // The query yields one JSON text column, which is parsed; no row means the task does not exist.
  return parse_stored_json(query.text(0));
}

Json reduce_to_task_payload(const Json& task) {
  if (!task.is_object()) return task;
  Json out = keep_members(task, kTaskPayloadMembers);
  auto subtasks = out.find("subtasks");
  // Trimming applies only when subtasks is an array, and non-object entries stay as they are. For
  // example, {"id":"t","x":1,"subtasks":[{"id":"a","y":2},5]} becomes
  // {"id":"t","subtasks":[{"id":"a"},5]}.
  if (subtasks != out.end() && subtasks->is_array()) {
    for (Json& subtask : *subtasks) {
      if (subtask.is_object()) subtask = keep_members(subtask, kSubtaskPayloadMembers);
    }
  }
  return out;
}

std::optional<Json> reduce_to_task_payload(const std::optional<Json>& task) {
  if (!task) return std::nullopt;
  return reduce_to_task_payload(*task);
}

}  // namespace norvel::sync_storage
