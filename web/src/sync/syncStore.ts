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

/** A queued row with its task's sync base, as read in the same statement. */
export type PushableRow = OutboxRow & { state: TaskSyncState };

function taskSyncStateOf(serverRevision: number | null, basePayload: string | null): TaskSyncState {
  // The revision column is never NULL: NULL here is a task without a row.
  if (serverRevision === null) return { serverRevision: 0, base: null };
  return { serverRevision: Number(serverRevision), base: parsePayload(basePayload) };
}

/**
 * The first queued row, among the first 500 by sequence, whose task has no
 * open conflict, with that task's sync base; null when there is none. Read
 * afresh before every push: a conflict recorded in this run parks the task's
 * later rows at once, and the base moves with every acknowledgement.
 */
export async function nextPushableRow(db: SqlDatabase): Promise<PushableRow | null> {
  const rows = await db.select<OutboxRow & { server_revision: number | null; base_payload: string | null }>(
    // The slice is bounded by its last sequence rather than taken as a
    // subquery: the rows are then walked in key order and the walk ends at
    // the first that can go, where a subquery had every row of the slice,
    // payload and base, read and sorted on every push.
    'SELECT o.sequence,o.operation_id,o.task_id,o.task_payload,s.server_revision,s.base_payload ' +
      'FROM sync_outbox AS o LEFT JOIN sync_task_state AS s ON s.task_id=o.task_id ' +
      `WHERE o.sequence<=IFNULL((SELECT sequence FROM sync_outbox ORDER BY sequence LIMIT 1 OFFSET ${OUTBOX_SLICE - 1}),o.sequence) ` +
      'AND o.task_id NOT IN (SELECT task_id FROM sync_conflicts) ORDER BY o.sequence LIMIT 1',
  );
  if (rows.length === 0) return null;
  const { server_revision, base_payload, ...row } = rows[0];
  return { ...row, state: taskSyncStateOf(server_revision, base_payload) };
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

/** What the pull decides a change of a task from, besides the task itself. */
export interface TaskSyncRecords {
  state: TaskSyncState;
  conflict: SyncConflict | null;
}

/**
 * The sync base and the open conflict of each of the tasks, in one
 * statement; a task without either has the empty state and no conflict.
 */
export async function readTaskSyncRecords(db: SqlDatabase, taskIds: string[]): Promise<Map<string, TaskSyncRecords>> {
  const rows = await db.select<
    Omit<ConflictDbRow, 'task_id'> & {
      id: string;
      task_id: string | null;
      server_revision: number | null;
      state_base: string | null;
    }
  >(
    'SELECT ids.value AS id,s.server_revision,s.base_payload AS state_base,c.task_id,c.base_payload,' +
      'c.local_payload,c.remote_payload,c.suggested_payload,c.remote_revision,c.conflict_paths ' +
      'FROM (SELECT DISTINCT value FROM json_each($1)) AS ids ' +
      'LEFT JOIN sync_task_state AS s ON s.task_id=ids.value ' +
      'LEFT JOIN sync_conflicts AS c ON c.task_id=ids.value',
    [JSON.stringify(taskIds)],
  );
  const records = new Map<string, TaskSyncRecords>();
  for (const row of rows) {
    records.set(row.id, {
      state: taskSyncStateOf(row.server_revision, row.state_base),
      conflict: row.task_id === null ? null : conflictOf({ ...row, task_id: row.task_id }),
    });
  }
  return records;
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
