-- Set once the local space has been imported into this account space.
CREATE TABLE account_imports (
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
    source_space TEXT NOT NULL,
    imported_at TEXT NOT NULL
);
