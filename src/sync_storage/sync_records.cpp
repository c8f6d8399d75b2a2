/*
 * Writes and reads the per-task sync records on a connection whose transaction the caller holds.
 * The base lives in sync_task_state and the open conflict in sync_conflicts, each one row per task
 * kept by an upsert on task_id. Payloads become text through payload_json_text before any SQL runs
 * and are read back through parse_stored_payload, a none payload being stored as NULL. Only the
 * conflict write wraps an SQL failure in a step message.
 */
#include "sync_storage/sync_records.h"

#include "sync_storage/payload_text.h"
#include "sync_storage/step_error.h"

namespace norvel::sync_storage {

void save_sync_base(db::Connection& connection, const std::string& task_id, std::int64_t revision,
                    const std::optional<Json>& payload) {
  // The text is made before the statement is prepared, so a JSON writer failure throws its own
  // text with no step message.
  std::optional<std::string> text = payload_json_text(payload);
  auto upsert = connection.prepare(
      "INSERT INTO sync_task_state(task_id,server_revision,base_payload) VALUES(?,?,?) "
      "ON CONFLICT(task_id) DO UPDATE SET server_revision=excluded.server_revision,"
      "base_payload=excluded.base_payload");
  // The upsert replaces both columns unconditionally: saving revision 9 and then revision 3 leaves
  // 3.
  upsert.bind(1, task_id).bind(2, revision).bind(3, text).run();
}

std::optional<Json> read_sync_base(db::Connection& connection, const std::string& task_id) {
  auto query = connection.prepare("SELECT base_payload FROM sync_task_state WHERE task_id=?");
  query.bind(1, task_id);
  if (!query.step()) return std::nullopt;
  return parse_stored_payload(query.optional_text(0));
}

void save_sync_conflict(db::Connection& connection, const std::string& task_id,
                        const ConflictRecord& conflict) {
  // All serialisation stays outside as_step, so only a failure of the SQL write carries the
  // "无法保存同步冲突" message.
  std::optional<std::string> base = payload_json_text(conflict.base);
  std::optional<std::string> local = payload_json_text(conflict.local);
  std::optional<std::string> remote = payload_json_text(conflict.remote);
  std::optional<std::string> suggested = payload_json_text(conflict.suggested);
  // paths always becomes a JSON array text, [] when empty, so conflict_paths is never NULL.
  std::string paths = payload_json_text(Json(conflict.paths));
  as_step("无法保存同步冲突", [&] {
    auto upsert = connection.prepare(
        "INSERT INTO sync_conflicts(task_id,base_payload,local_payload,remote_payload,"
        "suggested_payload,remote_revision,conflict_paths,updated_at) "
        "VALUES(?,?,?,?,?,?,?,strftime('%Y-%m-%dT%H:%M:%fZ','now')) "
        "ON CONFLICT(task_id) DO UPDATE SET base_payload=excluded.base_payload,"
        "local_payload=excluded.local_payload,remote_payload=excluded.remote_payload,"
        "suggested_payload=excluded.suggested_payload,remote_revision=excluded.remote_revision,"
        "conflict_paths=excluded.conflict_paths,updated_at=excluded.updated_at");
    upsert.bind(1, task_id).bind(2, base).bind(3, local).bind(4, remote).bind(5, suggested);
    upsert.bind(6, conflict.remote_revision).bind(7, paths).run();
  });
}

void delete_sync_conflict(db::Connection& connection, const std::string& task_id) {
  // A task without a conflict row matches nothing, and the delete still succeeds.
  connection.prepare("DELETE FROM sync_conflicts WHERE task_id=?").bind(1, task_id).run();
}

}  // namespace norvel::sync_storage
