-- Binding: a file whose sync_identity row exists belongs to that account on
-- that server for good.
CREATE TABLE sync_identity (
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
    server_url TEXT NOT NULL,
    account_id TEXT NOT NULL
);

CREATE TRIGGER sync_identity_no_update
BEFORE UPDATE ON sync_identity
BEGIN
    SELECT RAISE(ABORT, '账号空间不可改绑');
END;

CREATE TRIGGER sync_identity_no_delete
BEFORE DELETE ON sync_identity
BEGIN
    SELECT RAISE(ABORT, '账号空间不可解除绑定');
END;

-- Operations waiting to be pushed: the whole task after the change, or NULL
-- for a deleted task.
CREATE TABLE sync_outbox (
    sequence INTEGER PRIMARY KEY AUTOINCREMENT,
    operation_id TEXT NOT NULL UNIQUE,
    task_id TEXT NOT NULL,
    task_payload TEXT,
    created_at TEXT NOT NULL
);

-- The front end's one way to change tasks: each inserted row is applied and
-- deleted again within its INSERT statement, so the table is empty at rest.
CREATE TABLE local_task_commands (
    operation_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    task_id TEXT NOT NULL,
    subtask_id TEXT,
    payload TEXT,
    local_date TEXT NOT NULL,
    occurred_at TEXT NOT NULL
);

CREATE TABLE local_command_receipts (
    operation_id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    task_id TEXT NOT NULL,
    subtask_id TEXT,
    payload TEXT,
    local_date TEXT NOT NULL,
    occurred_at TEXT NOT NULL
);

-- A retried write carries the same operation id and the same values: it is
-- dropped silently. The id with any other values is refused.
CREATE TRIGGER local_task_deduplicate
BEFORE INSERT ON local_task_commands
WHEN EXISTS (SELECT 1 FROM local_command_receipts WHERE operation_id = NEW.operation_id)
BEGIN
    SELECT RAISE(ABORT, '操作编号已用于其他修改')
    WHERE NOT EXISTS (
        SELECT 1 FROM local_command_receipts
        WHERE operation_id = NEW.operation_id
          AND kind = NEW.kind
          AND task_id = NEW.task_id
          AND subtask_id IS NEW.subtask_id
          AND payload IS NEW.payload
          AND local_date = NEW.local_date
          AND occurred_at = NEW.occurred_at);

    SELECT RAISE(IGNORE);
END;

CREATE TRIGGER local_task_run
AFTER INSERT ON local_task_commands
BEGIN
    -- Creating an existing task is accepted only as a repeat of a creation
    -- this file performed, with the same creation time; it then updates.
    SELECT RAISE(ABORT, '任务编号已被使用')
    WHERE NEW.kind = 'create_task'
      AND EXISTS (SELECT 1 FROM tasks WHERE id = NEW.task_id)
      AND NOT EXISTS (
          SELECT 1
          FROM tasks AS t
          JOIN local_command_receipts AS r
            ON r.kind = 'create_task' AND r.task_id = t.id
           AND json_extract(r.payload, '$.created_at') = t.created_at
          WHERE t.id = NEW.task_id
            AND json_extract(NEW.payload, '$.created_at') = t.created_at);

    INSERT INTO local_command_receipts
        (operation_id, kind, task_id, subtask_id, payload, local_date, occurred_at)
    VALUES (NEW.operation_id, NEW.kind, NEW.task_id, NEW.subtask_id, NEW.payload,
            NEW.local_date, NEW.occurred_at);

    -- Observed before the edit, so that the day's capture sees the state
    -- before it.
    INSERT INTO history_observations (local_date, observed_at, startup)
    VALUES (NEW.local_date, NEW.occurred_at, 0);

    INSERT INTO history_commands (kind, task_id, subtask_id, payload, local_date, occurred_at)
    VALUES (CASE
                WHEN NEW.kind = 'create_task' AND EXISTS (SELECT 1 FROM tasks WHERE id = NEW.task_id)
                THEN 'update_details'
                ELSE NEW.kind
            END,
            NEW.task_id, NEW.subtask_id, NEW.payload, NEW.local_date, NEW.occurred_at);

    INSERT INTO sync_outbox (operation_id, task_id, task_payload, created_at)
    SELECT NEW.operation_id,
           NEW.task_id,
           (SELECT json_object(
                       'id', t.id,
                       'title', t.title,
                       'body', t.body,
                       'category', t.category,
                       'due_date', t.due_date,
                       'scheduled_date', t.scheduled_date,
                       'important', t.important,
                       'urgent', t.urgent,
                       'completed', t.completed,
                       'created_at', t.created_at,
                       'updated_at', t.updated_at,
                       'subtasks', json((
                           SELECT json_group_array(json_object(
                                      'id', s.id,
                                      'task_id', s.task_id,
                                      'title', s.title,
                                      'completed', s.completed,
                                      'created_at', s.created_at))
                           FROM (SELECT * FROM subtasks WHERE task_id = t.id
                                 ORDER BY created_at, id) AS s)))
            FROM tasks AS t
            WHERE t.id = NEW.task_id),
           NEW.occurred_at
    WHERE EXISTS (SELECT 1 FROM sync_identity);

    DELETE FROM local_task_commands WHERE rowid = NEW.rowid;
END;
