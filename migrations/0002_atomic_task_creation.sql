-- A task inserted with a JSON list of subtasks in creation_subtasks gets them
-- within the same statement; the column is a hand-over and NULL at rest.
ALTER TABLE tasks ADD COLUMN creation_subtasks TEXT;

CREATE TRIGGER tasks_insert_initial_subtasks
AFTER INSERT ON tasks
WHEN NEW.creation_subtasks IS NOT NULL
BEGIN
    INSERT INTO subtasks (id, task_id, title, completed, created_at)
    SELECT json_extract(item.value, '$.id'),
           NEW.id,
           json_extract(item.value, '$.title'),
           json_extract(item.value, '$.completed'),
           json_extract(item.value, '$.created_at')
    FROM json_each(NEW.creation_subtasks) AS item;

    UPDATE tasks SET creation_subtasks = NULL WHERE id = NEW.id;
END;
