import type { LocalDatabase } from './LocalDatabase';
import type { SaveQueue } from './saveQueue';
import type { LocalCommandKind } from './types';

// A copy that shares nothing with the original and keeps its member order, so
// that the JSON text of a queued payload never changes after queueing.
export function detached<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

/** `title` is the title of the task or subtask the command changes, to name it should the write be lost. */
export type QueueCommand = (
  kind: LocalCommandKind,
  taskId: string,
  subtaskId: string | null,
  payload: unknown,
  title: string,
) => void;

const ACTIONS: Record<LocalCommandKind, string> = {
  create_task: '新建任务',
  update_task: '修改任务',
  update_details: '修改任务',
  create_subtask: '添加子任务',
  update_subtask: '修改子任务',
  delete_task: '删除任务',
  delete_subtask: '删除子任务',
};

/** How a lost write is named to the user: the action and the title, e.g. 修改任务「买菜」. */
function describeCommand(kind: LocalCommandKind, title: string): string {
  const shown = title.trim();
  return shown ? `${ACTIONS[kind]}「${shown}」` : ACTIONS[kind];
}

// Each write is bound, when it is queued, to the database that is current
// then: the edit was made on that space's board and must land there even if
// the space is switched before the write runs.
export function createCommandWriter(db: LocalDatabase, queue: SaveQueue): QueueCommand {
  return (kind, taskId, subtaskId, payload, title) => {
    const target = db.currentDatabase();
    queue.enqueue(
      (time, operationId) => db.insertLocalCommand(kind, taskId, subtaskId, payload, time, operationId, target),
      describeCommand(kind, title),
    );
  };
}
