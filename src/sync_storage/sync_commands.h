// The native sync commands, as the command table calls them once it has read
// their arguments. Each runs in the frame of sync_frame.h: one transaction on
// the account file, closed again before it returns. A failure throws the
// command's error text; success replies null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/reply.h"
#include "sync_storage/account_file.h"

namespace norvel::sync_storage {

// One change of the server's feed and what the page decided about it:
// "skip", "apply", "merge" or "conflict".
struct PulledChange {
  std::string account_id{};
  std::int64_t sequence = 0;
  std::string task_id{};
  std::int64_t revision = 0;
  std::optional<Json> remote_payload{};
  std::string decision{};
  std::optional<Json> merged_payload{};
  std::optional<Json> suggested_payload{};
  std::vector<std::string> conflict_paths{};
  std::optional<std::string> operation_id{};
  // For "conflict": the sequence of the task's newest queued operation when
  // the page read the task (0 for none). The record keeps the task as it is
  // here next to the page's suggestion, so an edit queued since must send
  // the decision back to the page; none skips the check.
  std::optional<std::int64_t> newest_sequence{};
};
void apply_pulled_change(const DataDirResolver& data_dir, const PulledChange& change);

// The server accepted a pushed operation.
struct AcceptedOperation {
  std::string account_id{};
  std::string operation_id{};
  std::string task_id{};
  std::int64_t revision = 0;
  std::int64_t sequence = 0;  // required of the caller, not used
  std::optional<Json> payload{};
};
void acknowledge_sync_operation(const DataDirResolver& data_dir, const AcceptedOperation& accepted);

// The server refused a push and the page merged the versions cleanly.
struct PushRebase {
  std::string account_id{};
  std::string task_id{};
  std::string operation_id{};
  std::int64_t remote_revision = 0;
  std::optional<Json> remote_payload{};
  std::optional<Json> merged_payload{};
  // The sequence of the task's newest queued operation when the page read
  // the local task it merged.
  std::int64_t newest_sequence = 0;
};
void rebase_push_conflict(const DataDirResolver& data_dir, const PushRebase& rebase);

// The server refused a push and the versions do not merge without the user.
struct PushConflict {
  std::string account_id{};
  std::string task_id{};
  std::optional<Json> local_payload{};
  std::optional<Json> remote_payload{};
  std::optional<Json> suggested_payload{};
  std::int64_t remote_revision = 0;
  std::vector<std::string> paths{};
  // The queued operation whose push the server shows it committed, when the
  // versions were compared against that write: the operation is acknowledged
  // in the same transaction, with `committed_payload` at `remote_revision` as
  // the base the conflict records. None leaves the base and outbox as they are.
  std::optional<std::string> operation_id{};
  std::optional<Json> committed_payload{};
};
void save_push_conflict(const DataDirResolver& data_dir, const PushConflict& conflict);

// The user's resolution of a conflict: "resolved" (take the resolved
// payload) or "remote" (take the conflict's stored remote version).
struct ConflictResolution {
  std::string account_id{};
  std::string task_id{};
  std::string choice{};
  std::optional<Json> resolved_payload{};
  std::string operation_id{};
  // The sequence of the task's newest queued operation when the page read the
  // task it resolved (0 for none): an edit queued since would be written over
  // by a resolution that lacks it. None skips the check.
  std::optional<std::int64_t> newest_sequence{};
};
void resolve_sync_conflict(const DataDirResolver& data_dir, const ConflictResolution& resolution);

// Another device's history snapshot, verified by the page.
struct RemoteHistorySnapshot {
  std::string account_id{};
  std::string device_id{};
  std::int64_t revision = 0;
  std::string checksum{};
  Json snapshot_payload{};
  std::string updated_at{};
};
void save_remote_history_snapshot(const DataDirResolver& data_dir,
                                  const RemoteHistorySnapshot& snapshot);

}  // namespace norvel::sync_storage
