-- A day is 'open' only while it has been watched without a gap since its
-- first minute and a half; a day first seen late, at start-up, after a gap or
-- a step of the clock backwards is 'incomplete', and every earlier day is
-- finalised exactly once.
DROP TRIGGER history_observe;

CREATE TRIGGER history_observe
AFTER INSERT ON history_observations
BEGIN
    UPDATE history_days
    SET status = 'incomplete', finalized_at = NEW.observed_at
    WHERE local_date < NEW.local_date
      AND status IN ('open', 'incomplete')
      AND finalized_at IS NULL;

    INSERT INTO history_days (local_date, status)
    SELECT day, 'missing'
    FROM (
        WITH RECURSIVE gap (day) AS (
            SELECT date(max(local_date), '+1 day')
            FROM history_days
            WHERE local_date < NEW.local_date
            UNION ALL
            SELECT date(day, '+1 day') FROM gap WHERE date(day, '+1 day') < NEW.local_date
        )
        SELECT day FROM gap
    )
    WHERE day < NEW.local_date;

    -- Gaps are compared in whole milliseconds: exactly 90 seconds is no gap.
    UPDATE history_days
    SET last_observed_at = NEW.observed_at,
        status = CASE
            WHEN NEW.startup = 1
              OR status = 'missing'
              OR round((julianday(NEW.observed_at) - julianday(last_observed_at)) * 86400000) > 90000
              OR round((julianday(NEW.observed_at) - julianday(last_observed_at)) * 86400000) < 0
            THEN 'incomplete'
            ELSE status
        END
    WHERE local_date = NEW.local_date;

    INSERT INTO history_days (local_date, status, last_observed_at)
    SELECT NEW.local_date,
           CASE
               WHEN NEW.startup = 1
                 OR strftime('%H:%M:%S', NEW.observed_at, 'localtime') > '00:01:30'
                 OR round((julianday(NEW.observed_at) - julianday((
                        SELECT last_observed_at FROM history_days
                        WHERE local_date < NEW.local_date AND last_observed_at IS NOT NULL
                        ORDER BY local_date DESC
                        LIMIT 1))) * 86400000) > 90000
               THEN 'incomplete'
               ELSE 'open'
           END,
           NEW.observed_at
    WHERE NOT EXISTS (SELECT 1 FROM history_days WHERE local_date = NEW.local_date);

    INSERT INTO history_tasks
        (local_date, task_id, title, body, due_date, important, urgent, completed, captured_at)
    SELECT NEW.local_date, id, title, body, due_date, important, urgent, completed, NEW.observed_at
    FROM tasks
    WHERE scheduled_date = NEW.local_date
    ON CONFLICT (local_date, task_id) DO UPDATE SET
        title = excluded.title,
        body = excluded.body,
        due_date = excluded.due_date,
        important = excluded.important,
        urgent = excluded.urgent,
        completed = excluded.completed,
        captured_at = excluded.captured_at;

    INSERT INTO history_subtasks (local_date, task_id, subtask_id, title, completed)
    SELECT NEW.local_date, s.task_id, s.id, s.title, s.completed
    FROM subtasks AS s
    JOIN tasks AS t ON t.id = s.task_id
    WHERE t.scheduled_date = NEW.local_date
    ON CONFLICT (local_date, task_id, subtask_id) DO UPDATE SET
        title = excluded.title,
        completed = excluded.completed;

    DELETE FROM history_observations WHERE rowid = NEW.rowid;
END;
