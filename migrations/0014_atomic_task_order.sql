DROP TRIGGER task_sort_order_sync;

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

DROP TRIGGER subtask_sort_order_sync;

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

-- A command now also carries the positions of the task and its subtasks.
-- They are applied under the guard, so that the command queues exactly one
-- outbox row, holding the final orders.
DROP TRIGGER local_task_run;

CREATE TRIGGER local_task_run
AFTER INSERT ON local_task_commands
BEGIN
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

    INSERT INTO history_observations (local_date, observed_at, startup)
    VALUES (NEW.local_date, NEW.occurred_at, 0);

    INSERT INTO history_commands (kind, task_id, subtask_id, payload, local_date, occurred_at)
    VALUES (CASE
                WHEN NEW.kind = 'create_task' AND EXISTS (SELECT 1 FROM tasks WHERE id = NEW.task_id)
                THEN 'update_details'
                ELSE NEW.kind
            END,
            NEW.task_id, NEW.subtask_id, NEW.payload, NEW.local_date, NEW.occurred_at);

    INSERT INTO sync_apply_guard (singleton)
    SELECT 1 WHERE NEW.kind IN ('create_task', 'update_details', 'create_subtask');

    UPDATE tasks
    SET sort_order = json_extract(NEW.payload, '$.sort_order')
    WHERE id = NEW.task_id
      AND NEW.kind = 'create_task'
      AND json_type(NEW.payload, '$.sort_order') = 'integer';

    UPDATE subtasks
    SET sort_order = json_extract(NEW.payload, '$.sort_order')
    WHERE id = json_extract(NEW.payload, '$.id')
      AND task_id = NEW.task_id
      AND NEW.kind = 'create_subtask'
      AND json_type(NEW.payload, '$.sort_order') = 'integer';

    UPDATE subtasks
    SET sort_order = json_extract(item.value, '$.sort_order')
    FROM json_each(NEW.payload, '$.subtasks') AS item
    WHERE subtasks.task_id = NEW.task_id
      AND subtasks.id = json_extract(item.value, '$.id')
      AND NEW.kind IN ('create_task', 'update_details')
      AND json_type(item.value, '$.sort_order') = 'integer';

    DELETE FROM sync_apply_guard WHERE NEW.kind IN ('create_task', 'update_details', 'create_subtask');

    INSERT INTO sync_outbox (operation_id, task_id, task_payload, created_at)
    SELECT NEW.operation_id,
           NEW.task_id,
           (SELECT payload FROM task_payloads WHERE task_id = NEW.task_id),
           NEW.occurred_at
    WHERE EXISTS (SELECT 1 FROM sync_identity);

    DELETE FROM local_task_commands WHERE rowid = NEW.rowid;
END;
