CREATE TABLE sync_state (
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
    change_cursor INTEGER NOT NULL DEFAULT 0
);

-- The last version of each task agreed with the server.
CREATE TABLE sync_task_state (
    task_id TEXT PRIMARY KEY,
    server_revision INTEGER NOT NULL,
    base_payload TEXT
);

CREATE TABLE sync_conflicts (
    task_id TEXT PRIMARY KEY,
    base_payload TEXT,
    local_payload TEXT,
    remote_payload TEXT,
    suggested_payload TEXT,
    remote_revision INTEGER NOT NULL,
    conflict_paths TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
