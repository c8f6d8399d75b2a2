-- Each local task as last imported, so that an unchanged task is skipped and
-- an edited one is copied again.
CREATE TABLE imported_tasks (
    source_task_id TEXT PRIMARY KEY,
    target_task_id TEXT NOT NULL,
    source_payload TEXT NOT NULL,
    imported_at TEXT NOT NULL
);
