/*
 * Runs the outbox statements for one task's queued operations. Each is a prepared statement on the
 * caller's connection, so it joins whatever transaction is open. The require_ functions check the
 * queue and throw a CommandError when it no longer matches what the page saw; newest_operation,
 * whose highest sequence marks the most recent edit, backs both newest checks. In the merge code,
 * the removal and keep statements run only after those checks pass.
 */
#include "sync_storage/outbox.h"

#include "core/reply.h"

namespace norvel::sync_storage {

namespace {

// Both newest checks throw this same text.
constexpr const char* kOperationChanged = "待同步操作已变化，请重试。";

}  // namespace

void require_queued(db::Connection& connection, const std::string& operation_id,
                    const std::string& task_id) {
  // Both ids must match, so an operation queued for another task counts as absent.
  auto count =
      connection.prepare("SELECT count(*) FROM sync_outbox WHERE operation_id=? AND task_id=?");
  count.bind(1, operation_id).bind(2, task_id);
  count.step();
  // count(*) always yields one row, so the step result needs no check.
  if (count.int64(0) == 0) throw CommandError("待同步操作已不存在");
}

std::int64_t queued_count(db::Connection& connection, const std::string& task_id) {
  auto count = connection.prepare("SELECT count(*) FROM sync_outbox WHERE task_id=?");
  count.bind(1, task_id);
  count.step();
  return count.int64(0);
}

std::optional<QueuedOperation> newest_operation(db::Connection& connection,
                                                const std::string& task_id) {
  auto query = connection.prepare(
      "SELECT sequence,operation_id FROM sync_outbox WHERE task_id=? "
      "ORDER BY sequence DESC LIMIT 1");
  query.bind(1, task_id);
  // No row means the task has nothing queued.
  if (!query.step()) return std::nullopt;
  return QueuedOperation{query.int64(0), query.text(1)};
}

void require_newest_operation(db::Connection& connection, const std::string& task_id,
                              const std::string& operation_id) {
  auto newest = newest_operation(connection, task_id);
  // Also throws on an empty queue, since the named operation is then absent.
  if (!newest || newest->operation_id != operation_id) throw CommandError(kOperationChanged);
}

void require_newest_sequence(db::Connection& connection, const std::string& task_id,
                             std::int64_t sequence) {
  auto newest = newest_operation(connection, task_id);
  // An empty queue reads as sequence 0, so passing 0 asserts that nothing is queued. For example,
  // a newest sequence of 8 against a given 7 throws.
  if ((newest ? newest->sequence : 0) != sequence) throw CommandError(kOperationChanged);
}

void remove_operation(db::Connection& connection, const std::string& task_id,
                      const std::string& operation_id) {
  // Filtering by task as well leaves an equal id under another task untouched.
  connection.prepare("DELETE FROM sync_outbox WHERE operation_id=? AND task_id=?")
      .bind(1, operation_id)
      .bind(2, task_id)
      .run();
}

void clear_outbox(db::Connection& connection, const std::string& task_id) {
  connection.prepare("DELETE FROM sync_outbox WHERE task_id=?").bind(1, task_id).run();
}

void keep_only_operation(db::Connection& connection, const std::string& task_id,
                         const std::string& operation_id,
                         const std::optional<std::string>& payload) {
  // Updated in place rather than re-queued, so the row keeps its sequence and created_at.
  connection.prepare("UPDATE sync_outbox SET task_payload=? WHERE operation_id=? AND task_id=?")
      .bind(1, payload)
      .bind(2, operation_id)
      .bind(3, task_id)
      .run();
  // Removes every other row of the task, older and newer alike.
  connection.prepare("DELETE FROM sync_outbox WHERE task_id=? AND operation_id<>?")
      .bind(1, task_id)
      .bind(2, operation_id)
      .run();
}

void queue_operation(db::Connection& connection, const std::string& task_id,
                     const std::string& operation_id, const std::optional<std::string>& payload) {
  connection
      .prepare(
          "INSERT INTO sync_outbox(operation_id,task_id,task_payload,created_at) "
          "VALUES(?,?,?,strftime('%Y-%m-%dT%H:%M:%fZ','now'))")
      .bind(1, operation_id)
      .bind(2, task_id)
      .bind(3, payload)
      .run();
}

}  // namespace norvel::sync_storage
