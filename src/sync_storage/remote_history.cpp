// save_remote_history_snapshot: another device's history, verified by the
// page, validated once more and kept as that source's copy. A copy only
// moves forward: a lower revision never replaces it.
#include <cctype>

#include "sync_storage/device_id.h"
#include "sync_storage/payload_text.h"
#include "sync_storage/step_error.h"
#include "sync_storage/sync_commands.h"
#include "sync_storage/sync_frame.h"

namespace norvel::sync_storage {

namespace {

// Accepts exactly 64 hexadecimal digits of either case; 63 'a' characters followed by 'g' fail on
// the 'g'. The unsigned char cast keeps isxdigit defined for bytes above 127.
bool is_checksum(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Works on a copy, so the caller's text is left as it was.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void require_snapshot_shape(const Json& snapshot) {
  for (const char* member : {"days", "tasks", "subtasks", "events"}) {
    // find is only called on an object; for an array the shape fails on the first member. Members
    // beyond the four, such as an extra "x", are allowed.
    auto found = snapshot.is_object() ? snapshot.find(member) : snapshot.end();
    if (!snapshot.is_object() || found == snapshot.end() || !found->is_array()) {
      throw CommandError("远端历史快照结构无效");
    }
  }
}

void refuse_own_source(db::Connection& connection, const std::string& device_id) {
  auto query = connection.prepare("SELECT device_id FROM sync_state WHERE singleton=1");
  // With no sync_state row, or a NULL device id, the source passes this check.
  if (query.step() && query.optional_text(0) == device_id) {
    throw CommandError("不能把本机历史保存为远端来源");
  }
}

// True when the stored copy is as new as the offered one or newer.
bool stored_copy_is_current(db::Connection& connection, const std::string& device_id,
                            std::int64_t revision, const std::string& checksum) {
  auto query =
      connection.prepare("SELECT revision,checksum FROM sync_remote_history WHERE device_id=?");
  query.bind(1, device_id);
  // With no stored copy the offered one is always saved.
  if (!query.step()) return false;
  std::int64_t stored = query.int64(0);
  if (stored > revision) return true;
  if (stored < revision) return false;
  // The stored checksum is lowered before comparing, and an equal revision with a different
  // checksum is an error, not a skip: stored 5 with all 'b' and offered 5 with all 'c' fails here.
  if (lower(query.text(1)) != checksum) throw CommandError("相同历史版本的校验值不一致");
  return true;
}

}  // namespace

void save_remote_history_snapshot(const DataDirResolver& data_dir,
                                  const RemoteHistorySnapshot& snapshot) {
  // Every value is checked before run_sync_transaction, so a bad offer fails before the account or
  // data file is reached.
  std::string device_id = canonical_device_id(snapshot.device_id);
  if (snapshot.revision <= 0 || !is_checksum(snapshot.checksum)) {
    throw CommandError("远端历史快照版本或校验值无效");
  }
  require_snapshot_shape(snapshot.snapshot_payload);
  // The page compares checksums as lower-case hexadecimal.
  std::string checksum = lower(snapshot.checksum);

  run_sync_transaction(data_dir, snapshot.account_id, [&](db::Connection& connection) {
    refuse_own_source(connection, device_id);
    if (stored_copy_is_current(connection, device_id, snapshot.revision, checksum)) {
      // A copy at least as new ends the transaction with no write: stored revision 5, offered 4
      // returns here.
      return Finish::kNothingToDo;
    }
    std::string text = payload_json_text(snapshot.snapshot_payload);
    as_step("无法保存远端设备历史", [&] {
      // The upsert keyed on device_id keeps one row per source device, each replaced whole by a
      // newer offer.
      connection
          .prepare(
              "INSERT INTO sync_remote_history(device_id,revision,checksum,snapshot_payload,"
              "updated_at) VALUES(?,?,?,?,?) ON CONFLICT(device_id) DO UPDATE SET "
              "revision=excluded.revision,checksum=excluded.checksum,"
              "snapshot_payload=excluded.snapshot_payload,updated_at=excluded.updated_at")
          .bind(1, device_id)
          .bind(2, snapshot.revision)
          .bind(3, checksum)
          .bind(4, text)
          .bind(5, snapshot.updated_at)
          .run();
    });
    return Finish::kCommit;
  });
}

}  // namespace norvel::sync_storage
