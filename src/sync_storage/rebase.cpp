// rebase_push_conflict: the server refused a push because the task moved on
// there, and the page merged the versions cleanly. The merged task is put in
// place, the server's version becomes the base, and exactly what the server
// still lacks stays queued.
#include "sync_storage/cloud_task.h"
#include "sync_storage/json_equality.h"
#include "sync_storage/outbox.h"
#include "sync_storage/payload_text.h"
#include "sync_storage/sync_commands.h"
#include "sync_storage/sync_frame.h"
#include "sync_storage/sync_records.h"
#include "sync_storage/task_payload.h"

namespace norvel::sync_storage {

void rebase_push_conflict(const DataDirResolver& data_dir, const PushRebase& rebase) {
  run_sync_transaction(data_dir, rebase.account_id, [&](db::Connection& connection) {
    const std::string& task_id = rebase.task_id;
    require_queued(connection, rebase.operation_id, task_id);
    require_newest_sequence(connection, task_id, rebase.newest_sequence);
    if (json_equal(rebase.merged_payload, rebase.remote_payload)) {
      apply_cloud_task(connection, task_id, rebase.remote_payload);
      save_sync_base(connection, task_id, rebase.remote_revision, rebase.remote_payload);
      clear_outbox(connection, task_id);
    } else {
      apply_cloud_task(connection, task_id, rebase.merged_payload);
      save_sync_base(connection, task_id, rebase.remote_revision, rebase.remote_payload);
      // The rejected operation keeps its place in the queue and carries the
      // merged task, which already holds the edits of the task's other rows.
      keep_only_operation(connection, task_id, rebase.operation_id,
                          payload_json_text(reduce_to_task_payload(rebase.merged_payload)));
    }
    delete_sync_conflict(connection, task_id);
    return Finish::kCommit;
  });
}

}  // namespace norvel::sync_storage
