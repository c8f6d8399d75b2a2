import type { LocalDatabase } from './LocalDatabase';
import type { SaveQueue } from './saveQueue';
import type { LocalCommandKind } from './types';

// A copy that shares nothing with the original and keeps its member order, so
// that the JSON text of a queued payload never changes after queueing.
export function detached<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export type QueueCommand = (kind: LocalCommandKind, taskId: string, subtaskId: string | null, payload: unknown) => void;

// Each write is bound, when it is queued, to the database that is current
// then: the edit was made on that space's board and must land there even if
// the space is switched before the write runs.
export function createCommandWriter(db: LocalDatabase, queue: SaveQueue): QueueCommand {
  return (kind, taskId, subtaskId, payload) => {
    const target = db.currentDatabase();
    queue.enqueue((time, operationId) =>
      db.insertLocalCommand(kind, taskId, subtaskId, payload, time, operationId, target),
    );
  };
}
