// Writing a task version from elsewhere (the server's, a merge's, the user's
// choice in a conflict) into tasks and subtasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/reply.h"
#include "db/connection.h"

namespace norvel::sync_storage {

// Makes the stored task equal to `payload` (a TaskPayload; none deletes the
// task), inside the caller's transaction and while the sync_apply_guard row
// exists, so that nothing is queued as a local edit. On failure it throws at
// once and leaves the guard row for the caller's rollback to remove.
void apply_cloud_task(db::Connection& connection, const std::string& task_id,
                      const std::optional<Json>& payload);

// The member readers of a cloud task; each throws the message of its rule.
std::string read_cloud_text_field(const Json& payload, const char* name);
std::optional<std::string> read_cloud_optional_text_field(const Json& payload, const char* name);
std::int64_t read_cloud_flag_field(const Json& payload, const char* name);

}  // namespace norvel::sync_storage
