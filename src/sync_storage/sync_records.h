// The two records sync keeps beside a task: its sync base (the last version
// this space and the server agreed on, with the server's revision) and its
// open conflict. Both are written inside the calling command's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/reply.h"
#include "db/connection.h"

namespace norvel::sync_storage {

// Overwrites the task's base whatever revision it held: callers decide.
// Throws the JSON writer's or the SQL layer's error text alone.
void save_sync_base(db::Connection& connection, const std::string& task_id, std::int64_t revision,
                    const std::optional<Json>& payload);

// The task's stored base; none without a row or with a NULL payload. Throws
// the JSON reader's error for a stored text that does not parse.
std::optional<Json> read_sync_base(db::Connection& connection, const std::string& task_id);

struct ConflictRecord {
  std::vector<std::string> paths{};
  std::optional<Json> base{};
  std::optional<Json> local{};
  std::optional<Json> remote{};
  std::optional<Json> suggested{};
  std::int64_t remote_revision = 0;
};

// Inserts the task's conflict or replaces every column of the one it has,
// stamped with the SQL clock, so the list shows it in the place of its
// latest write. A failed write throws "无法保存同步冲突：" and the SQL text.
void save_sync_conflict(db::Connection& connection, const std::string& task_id,
                        const ConflictRecord& conflict);

void delete_sync_conflict(db::Connection& connection, const std::string& task_id);

}  // namespace norvel::sync_storage
