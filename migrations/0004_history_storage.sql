-- The day history: what was planned for each local day and what became of
-- it. None of these tables refers to tasks, so deleting a task keeps its past.

CREATE TABLE history_days (
    local_date TEXT PRIMARY KEY,
    status TEXT NOT NULL CHECK (status IN ('open', 'complete', 'incomplete', 'missing')),
    last_observed_at TEXT,
    finalized_at TEXT
);

CREATE TABLE history_tasks (
    local_date TEXT NOT NULL,
    task_id TEXT NOT NULL,
    title TEXT NOT NULL,
    body TEXT NOT NULL,
    due_date TEXT,
    important INTEGER NOT NULL CHECK (important IN (0, 1)),
    urgent INTEGER NOT NULL CHECK (urgent IN (0, 1)),
    completed INTEGER NOT NULL CHECK (completed IN (0, 1)),
    captured_at TEXT NOT NULL,
    PRIMARY KEY (local_date, task_id)
);

CREATE TABLE history_subtasks (
    local_date TEXT NOT NULL,
    task_id TEXT NOT NULL,
    subtask_id TEXT NOT NULL,
    title TEXT NOT NULL,
    completed INTEGER NOT NULL CHECK (completed IN (0, 1)),
    PRIMARY KEY (local_date, task_id, subtask_id)
);

CREATE TABLE task_events (
    id INTEGER PRIMARY KEY,
    occurred_at TEXT NOT NULL,
    local_date TEXT NOT NULL,
    task_id TEXT NOT NULL,
    subtask_id TEXT,
    event_type TEXT NOT NULL,
    before_value TEXT,
    after_value TEXT
);

CREATE INDEX task_events_date ON task_events (local_date);
CREATE INDEX task_events_task ON task_events (task_id, local_date);

-- A queue of clock observations; each row is consumed by its trigger.
CREATE TABLE history_observations (
    local_date TEXT NOT NULL,
    observed_at TEXT NOT NULL,
    startup INTEGER NOT NULL
);

CREATE TRIGGER history_observe
AFTER INSERT ON history_observations
BEGIN
    -- Close the days before this one.
    UPDATE history_days
    SET status = 'incomplete', finalized_at = NEW.observed_at
    WHERE local_date < NEW.local_date AND status = 'open';

    -- The days between the latest recorded day and this one saw no observation.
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
            THEN 'incomplete'
            ELSE status
        END
    WHERE local_date = NEW.local_date;

    INSERT INTO history_days (local_date, status, last_observed_at)
    SELECT NEW.local_date, 'open', NEW.observed_at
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

-- A queue of task commands; each row is applied by its trigger, which keeps
-- the state before the edit in before_task and before_subtasks for the
-- history rules.
CREATE TABLE history_commands (
    kind TEXT NOT NULL,
    task_id TEXT NOT NULL,
    subtask_id TEXT,
    payload TEXT,
    local_date TEXT NOT NULL,
    occurred_at TEXT NOT NULL,
    before_task TEXT,
    before_subtasks TEXT
);

CREATE TRIGGER history_run_command
AFTER INSERT ON history_commands
BEGIN
    SELECT RAISE(ABORT, 'unknown task command')
    WHERE NEW.kind NOT IN ('create_task', 'update_task', 'update_details', 'create_subtask',
                           'update_subtask', 'delete_task', 'delete_subtask');

    SELECT RAISE(ABORT, '任务不存在，修改未保存')
    WHERE NEW.kind <> 'create_task'
      AND NOT EXISTS (SELECT 1 FROM tasks WHERE id = NEW.task_id);

    SELECT RAISE(ABORT, '子任务不存在，修改未保存')
    WHERE NEW.kind IN ('update_subtask', 'delete_subtask')
      AND NOT EXISTS (SELECT 1 FROM subtasks WHERE id = NEW.subtask_id AND task_id = NEW.task_id);

    -- Receipts, history and the outbox are keyed by the command's task id: a
    -- task created under any other id would leave them pointing nowhere.
    SELECT RAISE(ABORT, 'create_task payload id differs from task_id')
    WHERE NEW.kind = 'create_task'
      AND NOT EXISTS (SELECT 1 FROM tasks WHERE id = NEW.task_id)
      AND json_extract(NEW.payload, '$.id') IS NOT NEW.task_id;

    UPDATE history_commands
    SET before_task = (
            SELECT json_object('scheduled_date', scheduled_date, 'completed', completed,
                               'title', title)
            FROM tasks WHERE id = NEW.task_id),
        before_subtasks = (
            SELECT json_group_array(json_object('id', id, 'title', title, 'completed', completed))
            FROM (SELECT id, title, completed FROM subtasks
                  WHERE task_id = NEW.task_id ORDER BY created_at, id))
    WHERE rowid = NEW.rowid;

    INSERT INTO tasks (id, title, body, due_date, scheduled_date, important, urgent, completed,
                       created_at, updated_at, creation_subtasks)
    SELECT json_extract(NEW.payload, '$.id'),
           json_extract(NEW.payload, '$.title'),
           json_extract(NEW.payload, '$.body'),
           json_extract(NEW.payload, '$.due_date'),
           json_extract(NEW.payload, '$.scheduled_date'),
           json_extract(NEW.payload, '$.important'),
           json_extract(NEW.payload, '$.urgent'),
           json_extract(NEW.payload, '$.completed'),
           json_extract(NEW.payload, '$.created_at'),
           json_extract(NEW.payload, '$.updated_at'),
           json_extract(NEW.payload, '$.subtasks')
    WHERE NEW.kind = 'create_task'
      AND NOT EXISTS (SELECT 1 FROM tasks WHERE id = NEW.task_id);

    -- update_task leaves the subtasks alone, so a task that has some keeps
    -- the completion they give it.
    UPDATE tasks
    SET title = json_extract(NEW.payload, '$.title'),
        body = json_extract(NEW.payload, '$.body'),
        due_date = json_extract(NEW.payload, '$.due_date'),
        scheduled_date = json_extract(NEW.payload, '$.scheduled_date'),
        important = json_extract(NEW.payload, '$.important'),
        urgent = json_extract(NEW.payload, '$.urgent'),
        completed = CASE
            WHEN NEW.kind = 'update_task'
             AND EXISTS (SELECT 1 FROM subtasks WHERE task_id = NEW.task_id)
            THEN NOT EXISTS (SELECT 1 FROM subtasks WHERE task_id = NEW.task_id AND completed = 0)
            ELSE json_extract(NEW.payload, '$.completed')
        END,
        updated_at = json_extract(NEW.payload, '$.updated_at'),
        editing_subtasks = CASE
            WHEN NEW.kind = 'update_details' THEN json_extract(NEW.payload, '$.subtasks')
        END
    WHERE id = NEW.task_id AND NEW.kind IN ('update_task', 'update_details');

    INSERT INTO subtasks (id, task_id, title, completed, created_at)
    SELECT json_extract(NEW.payload, '$.id'),
           NEW.task_id,
           json_extract(NEW.payload, '$.title'),
           json_extract(NEW.payload, '$.completed'),
           json_extract(NEW.payload, '$.created_at')
    WHERE NEW.kind = 'create_subtask';

    UPDATE subtasks
    SET title = json_extract(NEW.payload, '$.title'),
        completed = json_extract(NEW.payload, '$.completed')
    WHERE id = NEW.subtask_id AND task_id = NEW.task_id AND NEW.kind = 'update_subtask';

    DELETE FROM subtasks
    WHERE id = NEW.subtask_id AND task_id = NEW.task_id AND NEW.kind = 'delete_subtask';

    -- Events and captures. The day test: the task was planned for the
    -- command's day before the edit or is after it.
    INSERT INTO task_events
        (occurred_at, local_date, task_id, subtask_id, event_type, before_value, after_value)
    SELECT NEW.occurred_at, NEW.local_date, NEW.task_id, NULL, 'rescheduled',
           json_extract(c.before_task, '$.scheduled_date'), t.scheduled_date
    FROM history_commands AS c
    JOIN tasks AS t ON t.id = NEW.task_id
    WHERE c.rowid = NEW.rowid
      AND NEW.kind IN ('update_task', 'update_details')
      AND json_extract(c.before_task, '$.scheduled_date') IS NOT t.scheduled_date
      AND (json_extract(c.before_task, '$.scheduled_date') = NEW.local_date
           OR t.scheduled_date = NEW.local_date);

    INSERT INTO task_events
        (occurred_at, local_date, task_id, subtask_id, event_type, before_value, after_value)
    SELECT NEW.occurred_at, NEW.local_date, NEW.task_id, NULL, 'completion',
           json_extract(c.before_task, '$.completed'), t.completed
    FROM history_commands AS c
    JOIN tasks AS t ON t.id = NEW.task_id
    WHERE c.rowid = NEW.rowid
      AND c.before_task IS NOT NULL
      AND json_extract(c.before_task, '$.completed') IS NOT t.completed
      AND (json_extract(c.before_task, '$.scheduled_date') = NEW.local_date
           OR t.scheduled_date = NEW.local_date);

    INSERT INTO task_events
        (occurred_at, local_date, task_id, subtask_id, event_type, before_value, after_value)
    SELECT NEW.occurred_at, NEW.local_date, NEW.task_id, s.id, 'completion',
           json_extract(prior.value, '$.completed'), s.completed
    FROM history_commands AS c
    JOIN tasks AS t ON t.id = NEW.task_id
    JOIN json_each(c.before_subtasks) AS prior
    JOIN subtasks AS s ON s.id = json_extract(prior.value, '$.id') AND s.task_id = NEW.task_id
    WHERE c.rowid = NEW.rowid
      AND json_extract(prior.value, '$.completed') IS NOT s.completed
      AND (json_extract(c.before_task, '$.scheduled_date') = NEW.local_date
           OR t.scheduled_date = NEW.local_date);

    INSERT INTO task_events
        (occurred_at, local_date, task_id, subtask_id, event_type, before_value, after_value)
    SELECT NEW.occurred_at, NEW.local_date, NEW.task_id,
           CASE WHEN NEW.kind = 'delete_subtask' THEN NEW.subtask_id END,
           'deleted',
           CASE
               WHEN NEW.kind = 'delete_task' THEN c.before_task
               ELSE (SELECT prior.value FROM json_each(c.before_subtasks) AS prior
                     WHERE json_extract(prior.value, '$.id') = NEW.subtask_id)
           END,
           NULL
    FROM history_commands AS c
    WHERE c.rowid = NEW.rowid
      AND NEW.kind IN ('delete_task', 'delete_subtask')
      AND json_extract(c.before_task, '$.scheduled_date') = NEW.local_date;

    INSERT INTO history_tasks
        (local_date, task_id, title, body, due_date, important, urgent, completed, captured_at)
    SELECT NEW.local_date, t.id, t.title, t.body, t.due_date, t.important, t.urgent, t.completed,
           NEW.occurred_at
    FROM history_commands AS c
    JOIN tasks AS t ON t.id = NEW.task_id
    WHERE c.rowid = NEW.rowid
      AND (json_extract(c.before_task, '$.scheduled_date') = NEW.local_date
           OR t.scheduled_date = NEW.local_date)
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
    FROM history_commands AS c
    JOIN tasks AS t ON t.id = NEW.task_id
    JOIN subtasks AS s ON s.task_id = t.id
    WHERE c.rowid = NEW.rowid
      AND (json_extract(c.before_task, '$.scheduled_date') = NEW.local_date
           OR t.scheduled_date = NEW.local_date)
    ON CONFLICT (local_date, task_id, subtask_id) DO UPDATE SET
        title = excluded.title,
        completed = excluded.completed;

    DELETE FROM tasks WHERE id = NEW.task_id AND NEW.kind = 'delete_task';

    DELETE FROM history_commands WHERE rowid = NEW.rowid;
END;
