// A local space on disk for the tests of the local space commands.
#ifndef NORVEL_LOCAL_SPACE_TEST_SCHEMA_H_
#define NORVEL_LOCAL_SPACE_TEST_SCHEMA_H_

#include <filesystem>
#include <vector>

#include "db/connection.h"
#include "db/migrate.h"

namespace norvel::testing {

// The tables the local space commands read and write, with the schema's
// column names.
inline std::vector<db::Migration> local_space_schema() {
  return {db::Migration::make(1, "local_space_tables", R"sql(
CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, body TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE subtasks (id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES tasks (id) ON DELETE CASCADE, title TEXT NOT NULL,
  completed INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL);
CREATE TABLE history_days (local_date TEXT PRIMARY KEY, status TEXT NOT NULL);
CREATE TABLE history_tasks (local_date TEXT NOT NULL, task_id TEXT NOT NULL, title TEXT NOT NULL,
  body TEXT NOT NULL, important INTEGER NOT NULL, urgent INTEGER NOT NULL,
  completed INTEGER NOT NULL, captured_at TEXT NOT NULL, PRIMARY KEY (local_date, task_id));
CREATE TABLE history_subtasks (local_date TEXT NOT NULL, task_id TEXT NOT NULL,
  subtask_id TEXT NOT NULL, title TEXT NOT NULL, completed INTEGER NOT NULL,
  PRIMARY KEY (local_date, task_id, subtask_id));
CREATE TABLE task_events (id INTEGER PRIMARY KEY, occurred_at TEXT NOT NULL,
  local_date TEXT NOT NULL, task_id TEXT NOT NULL, subtask_id TEXT, event_type TEXT NOT NULL);
CREATE TABLE history_observations (local_date TEXT NOT NULL, observed_at TEXT NOT NULL,
  startup INTEGER NOT NULL);
CREATE TABLE sync_identity (singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
  server_url TEXT NOT NULL, account_id TEXT NOT NULL);
CREATE TABLE sync_outbox (sequence INTEGER PRIMARY KEY AUTOINCREMENT,
  operation_id TEXT NOT NULL UNIQUE, task_id TEXT NOT NULL, task_payload TEXT,
  created_at TEXT NOT NULL);
CREATE TABLE local_command_receipts (operation_id TEXT PRIMARY KEY, kind TEXT NOT NULL,
  task_id TEXT NOT NULL, subtask_id TEXT, payload TEXT, local_date TEXT NOT NULL,
  occurred_at TEXT NOT NULL);
)sql")};
}

// Creates (or opens) and migrates a local space file.
inline db::Connection create_local_space(const std::filesystem::path& file) {
  auto connection = db::Connection::open({.path = file, .create_if_missing = true});
  db::run_migrations(connection, local_space_schema());
  return connection;
}

// Two tasks, three subtasks, history rows in all four counted tables
// (2 days, 2 task captures, 1 subtask capture, 3 events: 8 in all) and a
// command receipt.
inline constexpr const char* kSampleLocalSpace = R"sql(
INSERT INTO tasks (id, title, created_at, updated_at) VALUES
  ('t1', 'one', '2024-03-01T01:00:00.000Z', '2024-03-01T01:00:00.000Z'),
  ('t2', 'two', '2024-03-01T02:00:00.000Z', '2024-03-01T02:00:00.000Z');
INSERT INTO subtasks (id, task_id, title, created_at) VALUES
  ('s1', 't1', 'a', '2024-03-01T01:00:00.000Z'),
  ('s2', 't1', 'b', '2024-03-01T01:00:00.000Z'),
  ('s3', 't2', 'c', '2024-03-01T02:00:00.000Z');
INSERT INTO history_days (local_date, status) VALUES
  ('2024-02-28', 'complete'), ('2024-02-29', 'incomplete');
INSERT INTO history_tasks (local_date, task_id, title, body, important, urgent, completed,
  captured_at) VALUES
  ('2024-02-28', 't1', 'one', '', 0, 0, 0, '2024-02-28T01:00:00.000Z'),
  ('2024-02-29', 't1', 'one', '', 0, 0, 1, '2024-02-29T01:00:00.000Z');
INSERT INTO history_subtasks (local_date, task_id, subtask_id, title, completed) VALUES
  ('2024-02-28', 't1', 's1', 'a', 0);
INSERT INTO task_events (occurred_at, local_date, task_id, event_type) VALUES
  ('2024-02-28T01:00:00.000Z', '2024-02-28', 't1', 'created'),
  ('2024-02-29T01:00:00.000Z', '2024-02-29', 't1', 'completed'),
  ('2024-02-29T02:00:00.000Z', '2024-02-29', 't2', 'created');
INSERT INTO local_command_receipts (operation_id, kind, task_id, local_date, occurred_at)
  VALUES ('op-1', 'create_task', 't1', '2024-03-01', '2024-03-01T01:00:00.000Z');
)sql";

// An observation of the clock, which the clear keeps.
inline constexpr const char* kSampleObservation =
    "INSERT INTO history_observations (local_date, observed_at, startup) "
    "VALUES ('2024-03-01', '2024-03-01T01:00:00.000Z', 1)";

}  // namespace norvel::testing

#endif  // NORVEL_LOCAL_SPACE_TEST_SCHEMA_H_
