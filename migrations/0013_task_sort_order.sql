ALTER TABLE tasks ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;
ALTER TABLE subtasks ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;

-- Number the rows present now in the order the board showed them: tasks
-- newest first, subtasks oldest first, ties by id. Done before the triggers
-- below exist, so that numbering queues nothing.
UPDATE tasks
SET sort_order = (
    SELECT count(*) FROM tasks AS other
    WHERE other.created_at > tasks.created_at
       OR (other.created_at = tasks.created_at AND other.id < tasks.id));

UPDATE subtasks
SET sort_order = (
    SELECT count(*) FROM subtasks AS other
    WHERE other.task_id = subtasks.task_id
      AND (other.created_at < subtasks.created_at
           OR (other.created_at = subtasks.created_at AND other.id < subtasks.id)));

-- Present only inside a statement or transaction that writes task data which
-- must not be queued as a local change.
CREATE TABLE sync_apply_guard (
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1)
);

-- The whole task as it travels in sync: members in this order, subtasks by
-- sort_order, created_at, id. Triggers that queue a task read it from here,
-- and so does native code that needs the payload of a stored task.
CREATE VIEW task_payloads (task_id, payload) AS
SELECT t.id,
       json_object(
           'id', t.id,
           'title', t.title,
           'body', t.body,
           'category', t.category,
           'due_date', t.due_date,
           'scheduled_date', t.scheduled_date,
           'important', t.important,
           'urgent', t.urgent,
           'completed', t.completed,
           'sort_order', t.sort_order,
           'created_at', t.created_at,
           'updated_at', t.updated_at,
           'subtasks', json((
               SELECT json_group_array(json_object(
                          'id', s.id,
                          'task_id', s.task_id,
                          'title', s.title,
                          'completed', s.completed,
                          'sort_order', s.sort_order,
                          'created_at', s.created_at))
               FROM (SELECT * FROM subtasks WHERE task_id = t.id
                     ORDER BY sort_order, created_at, id) AS s)))
FROM tasks AS t;

-- In a bound file each change of order queues the whole task, unless a
-- writer of remote data holds the guard.
CREATE TRIGGER task_sort_order_sync
AFTER UPDATE OF sort_order ON tasks
WHEN OLD.sort_order IS NOT NEW.sort_order
 AND EXISTS (SELECT 1 FROM sync_identity)
 AND NOT EXISTS (SELECT 1 FROM sync_apply_guard)
BEGIN
    INSERT INTO sync_outbox (operation_id, task_id, task_payload, created_at)
    VALUES (lower(hex(randomblob(16))),
            NEW.id,
            (SELECT payload FROM task_payloads WHERE task_id = NEW.id),
            strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
END;

CREATE TRIGGER subtask_sort_order_sync
AFTER UPDATE OF sort_order ON subtasks
WHEN OLD.sort_order IS NOT NEW.sort_order
 AND EXISTS (SELECT 1 FROM sync_identity)
 AND NOT EXISTS (SELECT 1 FROM sync_apply_guard)
BEGIN
    INSERT INTO sync_outbox (operation_id, task_id, task_payload, created_at)
    VALUES (lower(hex(randomblob(16))),
            NEW.task_id,
            (SELECT payload FROM task_payloads WHERE task_id = NEW.task_id),
            strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
END;
