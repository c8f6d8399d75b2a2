CREATE TABLE tasks (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    body TEXT NOT NULL DEFAULT '',
    due_date TEXT,
    scheduled_date TEXT,
    important INTEGER NOT NULL DEFAULT 0 CHECK (important IN (0, 1)),
    urgent INTEGER NOT NULL DEFAULT 0 CHECK (urgent IN (0, 1)),
    completed INTEGER NOT NULL DEFAULT 0 CHECK (completed IN (0, 1)),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE subtasks (
    id TEXT PRIMARY KEY,
    task_id TEXT NOT NULL REFERENCES tasks (id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    completed INTEGER NOT NULL DEFAULT 0 CHECK (completed IN (0, 1)),
    created_at TEXT NOT NULL
);

CREATE INDEX subtasks_task_id ON subtasks (task_id);

-- A task that has subtasks is completed exactly when none of them is open.
-- Whoever adds or ticks a subtask, the parent follows and is stamped with the
-- time of the change.
CREATE TRIGGER subtasks_insert_completion
AFTER INSERT ON subtasks
BEGIN
    UPDATE tasks
    SET completed = NOT EXISTS (
            SELECT 1 FROM subtasks WHERE task_id = NEW.task_id AND completed = 0),
        updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
    WHERE id = NEW.task_id;
END;

CREATE TRIGGER subtasks_update_completion
AFTER UPDATE OF completed ON subtasks
BEGIN
    UPDATE tasks
    SET completed = NOT EXISTS (
            SELECT 1 FROM subtasks WHERE task_id = NEW.task_id AND completed = 0),
        updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
    WHERE id = NEW.task_id;
END;

-- Removing the last subtask leaves the task's own flag as it was.
CREATE TRIGGER subtasks_delete_completion
AFTER DELETE ON subtasks
WHEN EXISTS (SELECT 1 FROM subtasks WHERE task_id = OLD.task_id)
BEGIN
    UPDATE tasks
    SET completed = NOT EXISTS (
            SELECT 1 FROM subtasks WHERE task_id = OLD.task_id AND completed = 0),
        updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
    WHERE id = OLD.task_id;
END;

-- Also for connections that run with foreign keys off.
CREATE TRIGGER tasks_delete_subtasks
AFTER DELETE ON tasks
BEGIN
    DELETE FROM subtasks WHERE task_id = OLD.id;
END;
