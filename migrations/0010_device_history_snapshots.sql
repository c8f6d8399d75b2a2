ALTER TABLE sync_state ADD COLUMN device_id TEXT;

-- The latest day-history snapshot of each other device of the account.
CREATE TABLE sync_remote_history (
    device_id TEXT PRIMARY KEY,
    revision INTEGER NOT NULL,
    checksum TEXT NOT NULL,
    snapshot_payload TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
