// save_push_conflict: the server refused a push and the versions need the
// user. The conflict's base is the one stored here, never one sent by the
// page; the task and its later queued operations stay as they are.
#include "sync_storage/outbox.h"
#include "sync_storage/sync_commands.h"
#include "sync_storage/sync_frame.h"
#include "sync_storage/sync_records.h"
#include "sync_storage/task_payload.h"

namespace norvel::sync_storage {

void save_push_conflict(const DataDirResolver& data_dir, const PushConflict& conflict) {
  run_sync_transaction(data_dir, conflict.account_id, [&](db::Connection& connection) {
    // A push the server committed is acknowledged with its conflict, never
    // apart from it: a base of the version this device sent, at the
    // revision of another device's write on top of it, is a pair the server
    // never held, and on its own it would let the next push of a later
    // operation overwrite that write unseen.
    if (conflict.operation_id) {
      require_queued(connection, *conflict.operation_id, conflict.task_id);
      save_sync_base(connection, conflict.task_id, conflict.remote_revision,
                     conflict.committed_payload);
      remove_operation(connection, conflict.task_id, *conflict.operation_id);
    }
    // Without a base the page sends the task as it loaded it, every column
    // included; a whole-side resolution would later queue those members.
    ConflictRecord record{.paths = conflict.paths,
                          .base = read_sync_base(connection, conflict.task_id),
                          .local = reduce_to_task_payload(conflict.local_payload),
                          .remote = conflict.remote_payload,
                          .suggested = conflict.suggested_payload,
                          .remote_revision = conflict.remote_revision};
    save_sync_conflict(connection, conflict.task_id, record);
    return Finish::kCommit;
  });
}

}  // namespace norvel::sync_storage
