// save_push_conflict: the server refused a push and the versions need the
// user. The conflict's base is the one stored here, never one sent by the
// page; the task, its base and its outbox stay as they are.
#include "sync_storage/sync_commands.h"
#include "sync_storage/sync_frame.h"
#include "sync_storage/sync_records.h"
#include "sync_storage/task_payload.h"

namespace norvel::sync_storage {

void save_push_conflict(const DataDirResolver& data_dir, const PushConflict& conflict) {
  run_sync_transaction(data_dir, conflict.account_id, [&](db::Connection& connection) {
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
