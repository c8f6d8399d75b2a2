// The statements sync runs on a task's queued operations (sync_outbox).
// Counts of touched rows are never looked at: an update or delete that finds
// no row is no error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.h"

namespace norvel::sync_storage {

struct QueuedOperation {
  std::int64_t sequence;
  std::string operation_id;
};

// Throws "待同步操作已不存在" unless (operation, task) is queued.
void require_queued(db::Connection& connection, const std::string& operation_id,
                    const std::string& task_id);

std::int64_t queued_count(db::Connection& connection, const std::string& task_id);

// The task's newest queued operation (highest sequence), if any.
std::optional<QueuedOperation> newest_operation(db::Connection& connection,
                                                const std::string& task_id);

// A merge computed by the page is only as new as the outbox it read: an edit
// queued since would be deleted with the task's other rows and overwritten
// by a merge that lacks it. Throws "待同步操作已变化，请重试。" when the
// task's newest queued operation is no longer the one given (a sequence of 0
// stands for an empty queue).
void require_newest_operation(db::Connection& connection, const std::string& task_id,
                              const std::string& operation_id);
void require_newest_sequence(db::Connection& connection, const std::string& task_id,
                             std::int64_t sequence);

// The one operation goes; the task's later ones stay.
void remove_operation(db::Connection& connection, const std::string& task_id,
                      const std::string& operation_id);

// Every queued operation of the task goes.
void clear_outbox(db::Connection& connection, const std::string& task_id);

// The operation keeps its place (sequence, id, time) and carries `payload`
// (NULL for a deletion); the task's other operations go.
void keep_only_operation(db::Connection& connection, const std::string& task_id,
                         const std::string& operation_id,
                         const std::optional<std::string>& payload);

// Queues a new operation stamped with the SQL clock.
void queue_operation(db::Connection& connection, const std::string& task_id,
                     const std::string& operation_id, const std::optional<std::string>& payload);

}  // namespace norvel::sync_storage
