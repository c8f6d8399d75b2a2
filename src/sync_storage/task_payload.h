// The TaskPayload of the schema as sync reads and hands it over.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/reply.h"
#include "db/connection.h"

namespace norvel::sync_storage {

// The members of a TaskPayload and of each of its SubtaskPayloads.
inline constexpr std::array<std::string_view, 13> kTaskPayloadMembers{
    "id",     "title",     "body",       "category",   "due_date",   "scheduled_date", "important",
    "urgent", "completed", "sort_order", "created_at", "updated_at", "subtasks"};
inline constexpr std::array<std::string_view, 6> kSubtaskPayloadMembers{
    "id", "task_id", "title", "completed", "sort_order", "created_at"};

// The stored task as the schema's triggers queue it; none when the task does
// not exist. Throws the SQL layer's or the JSON reader's error.
std::optional<Json> local_task_payload(db::Connection& connection, const std::string& task_id);

// A task as the page loaded it carries more than the payload (the hand-over
// columns among them), which the server refuses. Keeps only the members of a
// TaskPayload, and of a SubtaskPayload in each object of `subtasks`; other
// values pass unchanged.
Json reduce_to_task_payload(const Json& task);
std::optional<Json> reduce_to_task_payload(const std::optional<Json>& task);

}  // namespace norvel::sync_storage
