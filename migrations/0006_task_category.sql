-- The category arrives with the command's payload. The statements that apply
-- commands were written before the column existed, so these triggers read it
-- from the command being applied; a payload without a category member leaves
-- the category as it is, a null member clears it. Inserts and updates made
-- outside a command find no pending command and change nothing.
ALTER TABLE tasks ADD COLUMN category TEXT
    CHECK (category IS NULL OR category IN ('work', 'life', 'study'));

CREATE TRIGGER tasks_category_on_create
AFTER INSERT ON tasks
WHEN EXISTS (
    SELECT 1 FROM history_commands
    WHERE task_id = NEW.id AND kind = 'create_task'
      AND json_type(payload, '$.category') IS NOT NULL)
BEGIN
    UPDATE tasks
    SET category = (
        SELECT json_extract(payload, '$.category') FROM history_commands
        WHERE task_id = NEW.id AND kind = 'create_task'
          AND json_type(payload, '$.category') IS NOT NULL
        ORDER BY rowid DESC
        LIMIT 1)
    WHERE id = NEW.id;
END;

CREATE TRIGGER tasks_category_on_edit
AFTER UPDATE OF title ON tasks
WHEN EXISTS (
    SELECT 1 FROM history_commands
    WHERE task_id = NEW.id AND kind IN ('update_task', 'update_details')
      AND json_type(payload, '$.category') IS NOT NULL)
BEGIN
    UPDATE tasks
    SET category = (
        SELECT json_extract(payload, '$.category') FROM history_commands
        WHERE task_id = NEW.id AND kind IN ('update_task', 'update_details')
          AND json_type(payload, '$.category') IS NOT NULL
        ORDER BY rowid DESC
        LIMIT 1)
    WHERE id = NEW.id;
END;
