// apply_pulled_change: one change of the server's feed, carried out as the
// page decided, and the change cursor moved to it in the same transaction.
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

// Reads the single sync_state row. With no row it throws the text a row-expecting query gives,
// which the tests match.
std::int64_t read_change_cursor(db::Connection& connection) {
  auto query = connection.prepare("SELECT change_cursor FROM sync_state WHERE singleton=1");
  if (!query.step()) {
    throw db::Error("no rows returned by a query that expected to return at least one row");
  }
  return query.int64(0);
}

void record_conflict(db::Connection& connection, const PulledChange& change,
                     const std::optional<Json>& base) {
  // The local side is read at recording time, so it includes every queued edit so far; the base is
  // the one read before the decision.
  ConflictRecord conflict{.paths = change.conflict_paths,
                          .base = base,
                          .local = local_task_payload(connection, change.task_id),
                          .remote = change.remote_payload,
                          .suggested = change.suggested_payload,
                          .remote_revision = change.revision};
  save_sync_conflict(connection, change.task_id, conflict);
}

void apply_remote(db::Connection& connection, const PulledChange& change) {
  // A queued operation would be lost under the server's version, so apply is refused while any
  // exists.
  if (queued_count(connection, change.task_id) > 0) {
    throw CommandError("本机仍有待同步修改，不能覆盖云端任务");
  }
  // After writing the task, the server's revision and payload become the base, and any recorded
  // conflict is dropped.
  apply_cloud_task(connection, change.task_id, change.remote_payload);
  save_sync_base(connection, change.task_id, change.revision, change.remote_payload);
  delete_sync_conflict(connection, change.task_id);
}

void merge(db::Connection& connection, const PulledChange& change) {
  if (!change.operation_id) throw CommandError("缺少待同步操作编号");
  const std::string& operation_id = *change.operation_id;
  // The operation must still exist for this task and still be the newest; a merge computed before
  // a later edit is refused.
  require_queued(connection, operation_id, change.task_id);
  require_newest_operation(connection, change.task_id, operation_id);
  // Compared with json_equal, so member order does not matter. When they are equal nothing local
  // remains to push, and the outbox empties.
  if (json_equal(change.merged_payload, change.remote_payload)) {
    apply_cloud_task(connection, change.task_id, change.remote_payload);
    save_sync_base(connection, change.task_id, change.revision, change.remote_payload);
    clear_outbox(connection, change.task_id);
  } else {
    apply_cloud_task(connection, change.task_id, change.merged_payload);
    // The base is the server's version, so the kept operation is pushed
    // against the server's new revision.
    save_sync_base(connection, change.task_id, change.revision, change.remote_payload);
    // reduce_to_task_payload strips members that are never queued, such as editing_subtasks in the
    // tests, before the text is stored on the kept operation.
    keep_only_operation(connection, change.task_id, operation_id,
                        payload_json_text(reduce_to_task_payload(change.merged_payload)));
  }
  delete_sync_conflict(connection, change.task_id);
}

}  // namespace

void apply_pulled_change(const DataDirResolver& data_dir, const PulledChange& change) {
  run_sync_transaction(data_dir, change.account_id, [&](db::Connection& connection) {
    // A change processed before is accepted without effect, whatever it says.
    if (change.sequence <= read_change_cursor(connection)) return Finish::kNothingToDo;
    // Read for every decision, skip included, so a corrupt stored base fails the whole change.
    std::optional<Json> base = read_sync_base(connection, change.task_id);
    // Skip changes nothing but the cursor below.
    if (change.decision == "skip") {
    } else if (change.decision == "conflict") {
      // The queue check runs only when the page sent a sequence; 0 asserts an empty queue.
      if (change.newest_sequence)
        require_newest_sequence(connection, change.task_id, *change.newest_sequence);
      record_conflict(connection, change, base);
    } else if (change.decision == "apply") {
      apply_remote(connection, change);
    } else if (change.decision == "merge") {
      merge(connection, change);
    } else {
      // Decisions match case-sensitively; an unknown one throws before the cursor moves.
      throw CommandError("同步变更处理方式无效");
    }
    // Moved in the same transaction as the work, so any throw above leaves the cursor unchanged.
    connection.prepare("UPDATE sync_state SET change_cursor=? WHERE singleton=1")
        .bind(1, change.sequence)
        .run();
    return Finish::kCommit;
  });
}

}  // namespace norvel::sync_storage
