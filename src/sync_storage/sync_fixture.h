// A bound account file for the sync tests, built the way account-space
// preparation leaves one: migrated with the real migration list, bound to
// this build's server and an account, with its sync position row and device
// id. Local edits are written as the page writes them (command rows), so the
// schema's triggers queue their outbox rows.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "account_space/account_file.h"
#include "db/connection.h"
#include "db/test_util.h"
#include "db/transaction.h"
#include "local_space/store_fixture.h"
#include "sync_storage/account_file.h"
#include "sync_storage/cloud_task.h"
#include "sync_storage/json_equality.h"
#include "sync_storage/payload_text.h"
#include "sync_storage/sync_records.h"
#include "sync_storage/task_payload.h"

namespace norvel::sync_storage::testing {

using local_space::testing::subtask;
using local_space::testing::task;

inline constexpr const char* kAccountId = "0d4f6a52-9d6b-4a47-9a36-3c0fb0a3c0de";
inline constexpr const char* kDeviceId = "5b0c2f1e-8a61-4c1f-9d0e-2f7c3a9b1e40";

struct QueuedRow {
  std::int64_t sequence;
  std::string operation_id;
  std::optional<Json> payload;
};

struct Base {
  std::int64_t revision;
  std::optional<Json> payload;
};

class BoundSpace {
 public:
  // path_ is declared after dir_ and before db_, so copy_template can copy the migrated template
  // into the temporary folder before the connection opens. The two inserts then bind the file to
  // the test server and kAccountId and give it change cursor 0 and kDeviceId.
  BoundSpace() : path_(dir_.path() / account_database_name(kAccountId)), db_(copy_template(path_)) {
    db_.prepare("INSERT INTO sync_identity(singleton,server_url,account_id) VALUES(1,?,?)")
        .bind(1, NORVEL_TEST_SERVER_BASE_URL)
        .bind(2, kAccountId)
        .run();
    db_.prepare("INSERT INTO sync_state(singleton,change_cursor,device_id) VALUES(1,0,?)")
        .bind(1, kDeviceId)
        .run();
  }

  DataDirResolver data_dir() const {
    // The lambda holds its own copy of the folder path, so the resolver never refers back to this
    // fixture object.
    return [path = dir_.path()] { return path; };
  }
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& folder() const { return dir_.path(); }
  db::Connection& db() { return db_; }

  // A local edit as the page makes it; queues one outbox row.
  void edit(const std::string& kind, const Json& payload,
            std::optional<std::string> subtask_id = std::nullopt) {
    auto insert = db_.prepare(
        "INSERT INTO local_task_commands"
        " (operation_id, kind, task_id, subtask_id, payload, local_date, occurred_at)"
        " VALUES (?, ?, ?, ?, ?, '2024-03-01', '2024-03-01T02:00:00.000Z')");
    // next_op_ is pre-incremented, so the operation ids run op-1, op-2 and so on, and no two edits
    // of one fixture share an id.
    insert.bind(1, "op-" + std::to_string(++next_op_)).bind(2, kind);
    // The task id is the payload's task_id, else its id, else empty. For example, a subtask
    // payload {"id":"t1-a","task_id":"t1"} is filed under t1.
    insert.bind(3, payload.value("task_id", payload.value("id", std::string())));
    insert.bind(4, subtask_id).bind(5, payload.dump()).run();
  }
  void create(const Json& payload) { edit("create_task", payload); }
  // The subtasks member is always replaced by an empty array, whatever the caller put there.
  void update(const Json& payload) {
    Json sent = payload;
    sent["subtasks"] = Json::array();
    edit("update_task", sent);
  }

  // A task the server and this space already agree on: stored and given a
  // base, with nothing queued.
  void agree(const Json& payload, std::int64_t revision) {
    // Both writes commit or roll back together. The task goes in through apply_cloud_task rather
    // than a command row, so the outbox gets nothing for it.
    db::Transaction transaction(db_);
    std::string id = payload["id"];
    apply_cloud_task(db_, id, payload);
    save_sync_base(db_, id, revision, payload);
    transaction.commit();
  }

  std::optional<Json> task_payload(const std::string& id) { return local_task_payload(db_, id); }

  std::optional<Base> base(const std::string& id) {
    auto q =
        db_.prepare("SELECT server_revision,base_payload FROM sync_task_state WHERE task_id=?");
    q.bind(1, id);
    // No sync_task_state row gives none; a row whose base_payload is NULL gives a Base whose
    // payload is none.
    if (!q.step()) return std::nullopt;
    return Base{q.int64(0), parse_stored_payload(q.optional_text(1))};
  }

  std::vector<QueuedRow> outbox(const std::string& id) {
    auto q = db_.prepare(
        "SELECT sequence,operation_id,task_payload FROM sync_outbox WHERE task_id=? "
        "ORDER BY sequence");
    q.bind(1, id);
    std::vector<QueuedRow> rows;
    while (q.step())
      rows.push_back({q.int64(0), q.text(1), parse_stored_payload(q.optional_text(2))});
    return rows;
  }

  std::int64_t cursor() { return int64("SELECT change_cursor FROM sync_state"); }
  // The table name is pasted into the SQL text, so only fixed table names belong here.
  std::int64_t count(const std::string& table) { return int64("SELECT count(*) FROM " + table); }
  // Reads column 0 of the first row, so it suits single-value queries such as count(*).
  std::int64_t int64(const std::string& sql) {
    auto q = db_.prepare(sql);
    q.step();
    return q.int64(0);
  }
  std::optional<std::string> text(const std::string& sql, const std::string& arg) {
    auto q = db_.prepare(sql);
    q.bind(1, arg);
    if (!q.step()) return std::nullopt;
    return q.optional_text(0);
  }

  // Every table that sync touches, as text, to show that a failed command
  // left the file as it was.
  std::string snapshot() {
    // Each row becomes its columns joined by '|', with NULL written as NULL, integers in decimal
    // and everything else as text. A "--" line closes every query, so an empty table still leaves
    // a mark and two snapshots compare table by table.
    std::string out;
    for (const char* sql :
         {"SELECT id,title,body,category,completed,sort_order,updated_at FROM tasks ORDER BY id",
          "SELECT id,task_id,title,completed,sort_order FROM subtasks ORDER BY id",
          "SELECT sequence,operation_id,task_id,task_payload FROM sync_outbox ORDER BY sequence",
          "SELECT * FROM sync_task_state ORDER BY task_id",
          "SELECT * FROM sync_conflicts ORDER BY task_id", "SELECT * FROM sync_state",
          "SELECT * FROM sync_remote_history ORDER BY device_id",
          "SELECT * FROM sync_apply_guard"}) {
      auto q = db_.prepare(sql);
      while (q.step()) {
        for (int i = 0; i < q.column_count(); ++i) {
          out += q.is_null(i)                                  ? "NULL"
                 : q.column_type(i) == db::ColumnType::integer ? std::to_string(q.int64(i))
                                                               : q.text(i);
          out += '|';
        }
        out += '\n';
      }
      out += "--\n";
    }
    return out;
  }

  // What must hold after every sync command, whatever it did.
  void expect_invariants() {
    // After any sync command, the guard table and both command tables must hold no rows.
    EXPECT_EQ(count("sync_apply_guard"), 0);
    EXPECT_EQ(count("local_task_commands"), 0);
    EXPECT_EQ(count("history_commands"), 0);
    auto q = db_.prepare("SELECT DISTINCT task_id FROM sync_outbox");
    std::vector<std::string> queued;
    while (q.step()) queued.push_back(q.text(0));
    // For each task with queued rows, the last row by sequence must equal the task as stored now,
    // and every queued payload may carry only TaskPayload and SubtaskPayload members.
    for (const std::string& id : queued) {
      std::vector<QueuedRow> rows = outbox(id);
      EXPECT_TRUE(json_equal(rows.back().payload, task_payload(id)))
          << "the newest operation of " << id << " is not the stored task";
      for (const QueuedRow& row : rows) expect_payload_members(row.payload);
    }
  }

 private:
  static void expect_payload_members(const std::optional<Json>& payload) {
    // A queued row with a NULL payload has no members to check.
    if (!payload) return;
    const std::set<std::string> task_members(kTaskPayloadMembers.begin(),
                                             kTaskPayloadMembers.end());
    const std::set<std::string> subtask_members(kSubtaskPayloadMembers.begin(),
                                                kSubtaskPayloadMembers.end());
    for (auto it = payload->begin(); it != payload->end(); ++it) {
      EXPECT_TRUE(task_members.contains(it.key())) << "queued member " << it.key();
    }
    // A payload without subtasks checks no subtasks; each subtask object's keys must be
    // SubtaskPayload members.
    for (const Json& sub : payload->value("subtasks", Json::array())) {
      for (auto it = sub.begin(); it != sub.end(); ++it) {
        EXPECT_TRUE(subtask_members.contains(it.key())) << "queued subtask member " << it.key();
      }
    }
  }

  static db::Connection copy_template(const std::filesystem::path& path) {
    // std::filesystem::copy_file fails when the target already exists, so each fixture relies on
    // its own fresh temporary folder.
    std::filesystem::copy_file(local_space::testing::migrated_template(local_space::kSchemaVersion),
                               path);
    return db::Connection::open({.path = path});
  }

  // The declaration order is needed: the constructor builds path_ from dir_ and db_ from path_,
  // and destruction in reverse closes db_ before the folder goes.
  norvel::testing::TempDir dir_;
  std::filesystem::path path_;
  db::Connection db_;
  int next_op_ = 0;
};

// The error text of a call, or "" when it succeeded.
template <typename Call>
std::string failure_of(Call&& call) {
  // Only std::exception is caught, so any other thrown type passes through to the test.
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// A TaskPayload with two subtasks, as the server sends it.
inline Json cloud_task(const std::string& id, const std::string& title = "task") {
  Json t = task(id, title);
  // The subtask ids are built from the task id; for example, cloud_task("t1") carries t1-a and
  // t1-b.
  t["subtasks"] = Json::array({subtask(id + "-a", id, 0, 0), subtask(id + "-b", id, 1, 1)});
  return t;
}

}  // namespace norvel::sync_storage::testing
