import type { SqlDatabase } from '../native';
import type { ConflictPaths, Subtask, SyncConflict, Task } from '../board/types';
import { parsePayload, type Payload } from './payload';

// What the sync engine reads of the current account database through the SQL
// bridge. It writes nothing here except the rewrite of a queued payload
// without sort orders: every other write is a native command.

export const QUEUED_ROW_CHANGED = '待同步操作已变化，请重试。';

export interface OutboxRow {
  sequence: number;
  operation_id: string;
  task_id: string;
  task_payload: string | null;
}

export interface TaskSyncState {
  serverRevision: number;
  base: Payload | null;
}

export const OUTBOX_SLICE = 500;

/**
 * The first queued row, among the first 500 by sequence, whose task has no
 * open conflict; null when there is none. Read afresh before every push: a
 * conflict recorded in this run parks the task's later rows at once.
 */
export async function nextPushableRow(db: SqlDatabase): Promise<OutboxRow | null> {
  const rows = await db.select<OutboxRow>(
    'SELECT sequence,operation_id,task_id,task_payload FROM ' +
      `(SELECT * FROM sync_outbox ORDER BY sequence LIMIT ${OUTBOX_SLICE}) ` +
      'WHERE task_id NOT IN (SELECT task_id FROM sync_conflicts) ORDER BY sequence LIMIT 1',
  );
  return rows[0] ?? null;
}

export function queuedRowsOfTask(db: SqlDatabase, taskId: string): Promise<OutboxRow[]> {
  return db.select<OutboxRow>(
    'SELECT sequence,operation_id,task_id,task_payload FROM sync_outbox WHERE task_id=$1 ORDER BY sequence',
    [taskId],
  );
}

/** The sequence of the task's newest queued row; 0 when none is queued. */
export async function newestQueuedSequence(db: SqlDatabase, taskId: string): Promise<number> {
  const rows = await db.select<{ newest: number | null }>(
    'SELECT max(sequence) AS newest FROM sync_outbox WHERE task_id=$1',
    [taskId],
  );
  return Number(rows[0]?.newest ?? 0);
}

export async function readTaskSyncState(db: SqlDatabase, taskId: string): Promise<TaskSyncState> {
  const rows = await db.select<{ server_revision: number; base_payload: string | null }>(
    'SELECT server_revision,base_payload FROM sync_task_state WHERE task_id=$1',
    [taskId],
  );
  if (rows.length === 0) return { serverRevision: 0, base: null };
  return { serverRevision: Number(rows[0].server_revision), base: parsePayload(rows[0].base_payload) };
}

interface ConflictDbRow {
  task_id: string;
  base_payload: string | null;
  local_payload: string | null;
  remote_payload: string | null;
  suggested_payload: string | null;
  remote_revision: number;
  conflict_paths: string;
}

const SELECT_CONFLICTS =
  'SELECT task_id,base_payload,local_payload,remote_payload,suggested_payload,remote_revision,conflict_paths ' +
  'FROM sync_conflicts';

/** The one reader of a conflict row. */
function conflictOf(row: ConflictDbRow): SyncConflict {
  return {
    taskId: row.task_id,
    base: parsePayload(row.base_payload),
    local: parsePayload(row.local_payload),
    remote: parsePayload(row.remote_payload),
    suggested: parsePayload(row.suggested_payload),
    remoteRevision: Number(row.remote_revision),
    paths: (parsePayload<ConflictPaths>(row.conflict_paths) ?? []) as ConflictPaths,
  };
}

export async function readConflict(db: SqlDatabase, taskId: string): Promise<SyncConflict | null> {
  const rows = await db.select<ConflictDbRow>(`${SELECT_CONFLICTS} WHERE task_id=$1`, [taskId]);
  return rows.length > 0 ? conflictOf(rows[0]) : null;
}

export async function readChangeCursor(db: SqlDatabase): Promise<number> {
  const rows = await db.select<{ change_cursor: number }>('SELECT change_cursor FROM sync_state WHERE singleton=1');
  return rows.length > 0 ? Number(rows[0].change_cursor) : 0;
}

/**
 * One task as the board loads it (every column with its subtasks), or null.
 * Read by id: the board's loader reads every task, and the engine needs one.
 */
export async function loadTask(db: SqlDatabase, taskId: string): Promise<Task | null> {
  const [tasks, subtasks] = await Promise.all([
    db.select<Omit<Task, 'subtasks'>>('SELECT * FROM tasks WHERE id=$1', [taskId]),
    db.select<Subtask>('SELECT * FROM subtasks WHERE task_id=$1 ORDER BY sort_order, created_at, id', [taskId]),
  ]);
  return tasks.length > 0 ? { ...tasks[0], subtasks } : null;
}

/**
 * Replaces a queued row's payload text, only when the row still holds the
 * text that was read: a row changed or removed meanwhile is not overwritten.
 */
export async function rewriteQueuedPayload(db: SqlDatabase, row: OutboxRow, payloadText: string): Promise<void> {
  const result = await db.execute('UPDATE sync_outbox SET task_payload=$1 WHERE operation_id=$2 AND task_payload=$3', [
    payloadText,
    row.operation_id,
    row.task_payload,
  ]);
  if (result.rowsAffected !== 1) throw new Error(QUEUED_ROW_CHANGED);
}

export async function listConflicts(db: SqlDatabase): Promise<SyncConflict[]> {
  const rows = await db.select<ConflictDbRow>(`${SELECT_CONFLICTS} ORDER BY updated_at`);
  return rows.map(conflictOf);
}

export async function hasPendingOutbox(db: SqlDatabase): Promise<boolean> {
  const rows = await db.select<{ pending: number }>('SELECT EXISTS(SELECT 1 FROM sync_outbox) AS pending');
  return rows.length > 0 && Number(rows[0].pending) === 1;
}

export async function countOutbox(db: SqlDatabase): Promise<number> {
  const rows = await db.select<{ count: number }>('SELECT count(*) AS count FROM sync_outbox');
  return rows.length > 0 ? Number(rows[0].count) : 0;
}

export async function conflictTaskIds(db: SqlDatabase): Promise<string[]> {
  const rows = await db.select<{ task_id: string }>('SELECT task_id FROM sync_conflicts ORDER BY updated_at');
  return rows.map((row) => row.task_id);
}
