// A large local space for the crash trial and the benchmark: tasks with four
// subtasks each and a year of day history with events.
#pragma once

#include <string>

namespace norvel::testing {

// SQL that fills an empty, migrated local space: `tasks` tasks, four
// subtasks each, and `days` history days ending on 2024-12-31, each with
// up to ten captured tasks, one captured subtask per captured task and two
// events per captured task.
inline std::string bulk_local_space_sql(int tasks, int days) {
  std::string n = std::to_string(tasks);
  std::string d = std::to_string(days);
  return R"sql(
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < )sql" +
         n + R"sql()
INSERT INTO tasks (id, title, body, scheduled_date, important, urgent, completed, created_at,
                   updated_at, category, sort_order)
SELECT printf('task-%06d', i), 'Task ' || i, 'Body of task ' || i,
       CASE WHEN i % 3 = 0 THEN '2024-12-31' END, i % 2, (i / 2) % 2, 0,
       strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-01', '+' || i || ' minutes'),
       strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-02', '+' || i || ' minutes'),
       CASE i % 4 WHEN 0 THEN 'work' WHEN 1 THEN 'life' WHEN 2 THEN 'study' END, i
FROM k;
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < )sql" +
         n + R"sql(),
               s(j) AS (VALUES (1), (2), (3), (4))
INSERT INTO subtasks (id, task_id, title, completed, created_at, sort_order)
SELECT printf('sub-%06d-%d', i, j), printf('task-%06d', i), 'Step ' || j, j % 2,
       strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-01', '+' || i || ' minutes', '+' || j || ' seconds'),
       j
FROM k, s;
UPDATE tasks SET completed = 0, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-02',
                 '+' || sort_order || ' minutes');
WITH RECURSIVE day(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM day WHERE n < )sql" +
         d + R"sql( - 1)
INSERT INTO history_days (local_date, status, last_observed_at, finalized_at)
SELECT date('2024-12-31', '-' || n || ' days'),
       CASE n % 3 WHEN 0 THEN 'complete' WHEN 1 THEN 'incomplete' ELSE 'missing' END,
       date('2024-12-31', '-' || n || ' days') || 'T12:00:00.000Z',
       date('2024-12-31', '-' || (n - 1) || ' days') || 'T00:00:00.000Z'
FROM day;
INSERT INTO history_tasks (local_date, task_id, title, body, due_date, important, urgent,
                           completed, captured_at)
SELECT d.local_date, t.id, t.title, t.body, NULL, t.important, t.urgent, 0,
       d.local_date || 'T12:00:00.000Z'
FROM history_days d JOIN tasks t
  ON t.sort_order - 1 BETWEEN
       CAST(julianday('2024-12-31') - julianday(d.local_date) AS INTEGER) * 10 % )sql" +
         n + R"sql(
       AND CAST(julianday('2024-12-31') - julianday(d.local_date) AS INTEGER) * 10 % )sql" +
         n +
         R"sql( + 9;
INSERT INTO history_subtasks (local_date, task_id, subtask_id, title, completed)
SELECT h.local_date, h.task_id, s.id, s.title, s.completed
FROM history_tasks h JOIN subtasks s ON s.task_id = h.task_id AND s.sort_order = 1;
INSERT INTO task_events (occurred_at, local_date, task_id, subtask_id, event_type, before_value,
                         after_value)
SELECT h.local_date || 'T13:00:00.000Z', h.local_date, h.task_id, NULL, 'rescheduled', NULL,
       h.local_date
FROM history_tasks h
UNION ALL
SELECT h.local_date || 'T14:00:00.000Z', h.local_date, h.task_id, replace(h.task_id, 'task-', 'sub-') || '-1', 'completion', '0', '1'
FROM history_tasks h;
)sql";
}

}  // namespace norvel::testing
