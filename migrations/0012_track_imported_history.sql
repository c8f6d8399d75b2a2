CREATE TABLE imported_subtasks (
    source_subtask_id TEXT PRIMARY KEY,
    source_task_id TEXT NOT NULL,
    target_subtask_id TEXT NOT NULL
);

CREATE TABLE imported_events (
    source_event_id INTEGER PRIMARY KEY
);
