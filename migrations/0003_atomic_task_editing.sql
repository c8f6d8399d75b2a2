-- Writing a JSON list of subtasks into editing_subtasks makes the task's
-- subtasks equal to that list within the same statement; the column is a
-- hand-over and NULL at rest.
ALTER TABLE tasks ADD COLUMN editing_subtasks TEXT;

CREATE TRIGGER tasks_update_details
AFTER UPDATE OF editing_subtasks ON tasks
WHEN NEW.editing_subtasks IS NOT NULL
BEGIN
    DELETE FROM subtasks
    WHERE task_id = NEW.id
      AND NOT EXISTS (
          SELECT 1 FROM json_each(NEW.editing_subtasks) AS item
          WHERE json_extract(item.value, '$.id') = subtasks.id);

    UPDATE subtasks
    SET title = json_extract(item.value, '$.title'),
        completed = json_extract(item.value, '$.completed')
    FROM json_each(NEW.editing_subtasks) AS item
    WHERE subtasks.task_id = NEW.id
      AND subtasks.id = json_extract(item.value, '$.id');

    INSERT INTO subtasks (id, task_id, title, completed, created_at)
    SELECT json_extract(item.value, '$.id'),
           NEW.id,
           json_extract(item.value, '$.title'),
           json_extract(item.value, '$.completed'),
           json_extract(item.value, '$.created_at')
    FROM json_each(NEW.editing_subtasks) AS item
    WHERE NOT EXISTS (
        SELECT 1 FROM subtasks
        WHERE task_id = NEW.id AND id = json_extract(item.value, '$.id'));

    -- The subtask triggers above stamped the clock's time; the edit's own
    -- time wins.
    UPDATE tasks
    SET completed = CASE
            WHEN NOT EXISTS (SELECT 1 FROM subtasks WHERE task_id = NEW.id) THEN NEW.completed
            ELSE NOT EXISTS (SELECT 1 FROM subtasks WHERE task_id = NEW.id AND completed = 0)
        END,
        updated_at = NEW.updated_at,
        editing_subtasks = NULL
    WHERE id = NEW.id;
END;
