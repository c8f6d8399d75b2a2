// acknowledge_sync_operation: the server accepted a pushed operation; the
// version it accepted becomes the task's base and the operation leaves the
// outbox. The change cursor belongs to the pull and is not touched.
#include "sync_storage/outbox.h"
#include "sync_storage/sync_commands.h"
#include "sync_storage/sync_frame.h"
#include "sync_storage/sync_records.h"

namespace norvel::sync_storage {

void acknowledge_sync_operation(const DataDirResolver& data_dir,
                                const AcceptedOperation& accepted) {
  run_sync_transaction(data_dir, accepted.account_id, [&](db::Connection& connection) {
    require_queued(connection, accepted.operation_id, accepted.task_id);
    save_sync_base(connection, accepted.task_id, accepted.revision, accepted.payload);
    // Later operations of the task, queued while the push was under way,
    // stay and are pushed against the revision stored above.
    remove_operation(connection, accepted.task_id, accepted.operation_id);
    return Finish::kCommit;
  });
}

}  // namespace norvel::sync_storage
