// resolve_sync_conflict: the user's resolution of a conflict is put in place,
// the conflict's remote version becomes the base, and exactly one operation
// (or none, when the resolved task is the server's) is left to push.
#include "sync_storage/cloud_task.h"
#include "sync_storage/json_equality.h"
#include "sync_storage/outbox.h"
#include "sync_storage/payload_text.h"
#include "sync_storage/sync_commands.h"
#include "sync_storage/sync_frame.h"
#include "sync_storage/sync_records.h"
#include "sync_storage/task_payload.h"

namespace norvel::sync_storage {

namespace {

struct StoredConflict {
  std::optional<Json> remote;
  std::int64_t remote_revision;
};

StoredConflict read_conflict(db::Connection& connection, const std::string& task_id) {
  auto query = connection.prepare(
      "SELECT remote_payload,remote_revision FROM sync_conflicts WHERE task_id=?");
  query.bind(1, task_id);
  if (!query.step()) throw CommandError("同步冲突已不存在");
  std::optional<std::string> remote = query.optional_text(0);
  std::int64_t revision = query.int64(1);
  return {parse_stored_payload(remote), revision};
}

void take_remote(db::Connection& connection, const std::string& task_id,
                 const StoredConflict& conflict) {
  apply_cloud_task(connection, task_id, conflict.remote);
  save_sync_base(connection, task_id, conflict.remote_revision, conflict.remote);
  clear_outbox(connection, task_id);
}

void take_resolved(db::Connection& connection, const ConflictResolution& resolution,
                   const StoredConflict& conflict) {
  const std::string& task_id = resolution.task_id;
  // A whole-side choice of the local version arrives as the task the page
  // loaded, with members the server refuses.
  std::optional<Json> resolved = reduce_to_task_payload(resolution.resolved_payload);
  apply_cloud_task(connection, task_id, resolved);
  save_sync_base(connection, task_id, conflict.remote_revision, conflict.remote);
  std::optional<QueuedOperation> newest = newest_operation(connection, task_id);
  if (json_equal(resolved, conflict.remote)) {
    clear_outbox(connection, task_id);
  } else if (newest) {
    keep_only_operation(connection, task_id, newest->operation_id, payload_json_text(resolved));
  } else {
    queue_operation(connection, task_id, resolution.operation_id, payload_json_text(resolved));
  }
}

}  // namespace

void resolve_sync_conflict(const DataDirResolver& data_dir, const ConflictResolution& resolution) {
  run_sync_transaction(data_dir, resolution.account_id, [&](db::Connection& connection) {
    StoredConflict conflict = read_conflict(connection, resolution.task_id);
    if (resolution.newest_sequence)
      require_newest_sequence(connection, resolution.task_id, *resolution.newest_sequence);
    if (resolution.choice == "remote") {
      take_remote(connection, resolution.task_id, conflict);
    } else if (resolution.choice == "resolved") {
      take_resolved(connection, resolution, conflict);
    } else {
      throw CommandError("冲突处理方式无效");
    }
    delete_sync_conflict(connection, resolution.task_id);
    return Finish::kCommit;
  });
}

}  // namespace norvel::sync_storage
