// A local space on disk for the tests of the local space commands.
#pragma once

#include <filesystem>

#include "db/connection.h"
#include "db/migrate.h"
#include "local_space/migrations.h"

namespace norvel::testing {

// Creates (or opens) and migrates a local space file.
inline db::Connection create_local_space(const std::filesystem::path& file) {
  auto connection = db::Connection::open({.path = file, .create_if_missing = true});
  db::run_migrations(connection, local_space::build_plugin_migrations());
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
