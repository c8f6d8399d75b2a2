import { SqlDatabase } from '../native';
import { localDateKey } from './localDate';
import type { LocalCommandKind, Subtask, Task } from './types';

// The front end's only door to the data files. It holds the current database
// (the local space or one account space), switches between them, reads the
// tasks, and turns every edit into one command row, every reordering into one
// UPDATE and every clock observation into one row of history_observations.
// The schema's triggers do the rest inside that one statement.

/** The local space. */
export const LOCAL_DATABASE_URL = 'sqlite:notes.db';

// An account space's file as the account preparation names it. This only
// keeps the URL to the two shapes the bridge may be asked to open; the account
// id itself is checked where the file is made.
const ACCOUNT_DATABASE_URL = /^sqlite:account-[0-9a-f-]{36}\.db$/;

export const INVALID_SPACE_URL = '数据库空间地址无效';
export const NO_DATABASE_OPEN = '本机数据库尚未打开';

export const SELECT_TASKS = 'SELECT * FROM tasks ORDER BY sort_order, created_at DESC, id';
export const SELECT_SUBTASKS = 'SELECT * FROM subtasks ORDER BY task_id, sort_order, created_at, id';

const INSERT_COMMAND =
  'INSERT INTO local_task_commands (operation_id, kind, task_id, subtask_id, payload, local_date, occurred_at) ' +
  'VALUES ($1, $2, $3, $4, $5, $6, $7)';

// The ids travel as one JSON array and are compared against the stored value
// in SQL, so only rows whose order really changes are written (in a bound
// file each written row queues the task for sync).
const UPDATE_TASK_ORDER =
  'UPDATE tasks SET sort_order = j.key FROM json_each($1) AS j ' +
  'WHERE tasks.id = j.value AND tasks.sort_order IS NOT j.key';
const UPDATE_SUBTASK_ORDER =
  'UPDATE subtasks SET sort_order = j.key FROM json_each($2) AS j ' +
  'WHERE subtasks.task_id = $1 AND subtasks.id = j.value AND subtasks.sort_order IS NOT j.key';

const INSERT_OBSERVATION = 'INSERT INTO history_observations (local_date, observed_at, startup) VALUES ($1, $2, $3)';

const COUNT_TASKS = 'SELECT count(*) AS count FROM tasks';
const COUNT_HISTORY =
  'SELECT (SELECT count(*) FROM history_tasks) + (SELECT count(*) FROM history_subtasks) + ' +
  '(SELECT count(*) FROM task_events) AS count';

/**
 * Where a write goes. Without one, a write goes to the current database.
 * With one, it goes to that database even when another space has become
 * current since (the write was made on that space's board); it is never sent
 * to a space other than the one it names.
 */
export type WriteTarget = SqlDatabase | null | undefined;

export interface LocalDatabase {
  /** Loads the current URL without options: the file is created when missing and migrated on the first load. */
  openLocalDatabase(): Promise<SqlDatabase>;
  /** Loads the local space or an account space without creating it; does not make it current. */
  openSpaceDatabase(url: string): Promise<SqlDatabase>;
  /**
   * Makes the handle current. A handle of the current path changes nothing
   * (and is not kept). Otherwise the current handle is closed first; if that
   * fails, nothing changes and the failure propagates.
   */
  switchDatabase(handle: SqlDatabase): Promise<void>;
  currentDatabaseUrl(): string;
  currentDatabase(): SqlDatabase | null;
  /** The tasks in board order, each with its subtasks in order. */
  loadTasks(handle?: SqlDatabase | null): Promise<Task[]>;
  countTasks(handle?: SqlDatabase | null): Promise<number>;
  /** Rows of history_tasks, history_subtasks and task_events of the current database. */
  countHistory(): Promise<number>;
  /**
   * Inserts one command row. The payload is written as the JSON text of the
   * object as given, so a caller that fixes the object when it queues the
   * write sends the same text on every retry.
   */
  insertLocalCommand(
    kind: LocalCommandKind,
    taskId: string,
    subtaskId?: string | null,
    payload?: unknown,
    time?: Date,
    operationId?: string,
    target?: WriteTarget,
  ): Promise<void>;
  /** Sets each listed task's sort_order to its index; writes only the rows that differ. */
  updateTaskOrder(taskIds: readonly string[], target?: WriteTarget): Promise<void>;
  /** The same for the listed subtasks of one task. */
  updateSubtaskOrder(taskId: string, subtaskIds: readonly string[], target?: WriteTarget): Promise<void>;
  /** Records that the board was open at `observedAt` on the local day `localDate`. */
  recordObservation(startup?: boolean, localDate?: string, observedAt?: string, target?: WriteTarget): Promise<void>;
}

function isSpaceDatabaseUrl(url: string): boolean {
  return url === LOCAL_DATABASE_URL || ACCOUNT_DATABASE_URL.test(url);
}

export function createLocalDatabase(): LocalDatabase {
  let current: SqlDatabase | null = null;
  let currentUrl = LOCAL_DATABASE_URL;

  function requireCurrent(): SqlDatabase {
    if (!current) throw new Error(NO_DATABASE_OPEN);
    return current;
  }

  // Runs a write on the database it belongs to. When that space is no longer
  // current (a switch closed it while the write waited in the save queue), the
  // file is opened again without creating it, written, and closed.
  async function writeTo<T>(target: WriteTarget, write: (db: SqlDatabase) => Promise<T>): Promise<T> {
    if (!target || (current && current.path === target.path)) return write(requireCurrent());
    const reopened = await SqlDatabase.load(target.path, { autoCreate: false });
    try {
      return await write(reopened);
    } finally {
      // A switch back to that space may have happened meanwhile; never close
      // the current database. A failed close leaves an idle connection
      // behind and does not undo the write, so it is not reported.
      if (!current || current.path !== reopened.path) {
        await reopened.close().catch(() => undefined);
      }
    }
  }

  async function count(db: SqlDatabase, query: string): Promise<number> {
    const rows = await db.select<{ count: number }>(query);
    return rows.length > 0 ? Number(rows[0].count) : 0;
  }

  return {
    async openLocalDatabase() {
      const handle = await SqlDatabase.load(currentUrl);
      current = handle;
      return handle;
    },

    async openSpaceDatabase(url) {
      if (!isSpaceDatabaseUrl(url)) throw new Error(INVALID_SPACE_URL);
      return SqlDatabase.load(url, { autoCreate: false });
    },

    async switchDatabase(handle) {
      if (current && current.path === handle.path) return;
      if (current) await current.close();
      current = handle;
      currentUrl = handle.path;
    },

    currentDatabaseUrl: () => currentUrl,
    currentDatabase: () => current,

    async loadTasks(handle) {
      const db = handle ?? requireCurrent();
      // Both are sent at once: the bridge runs them one after the other on
      // the file's worker, which reads the subtasks while the tasks cross to
      // the page.
      const [taskRows, subtaskRows] = await Promise.all([
        db.select<Omit<Task, 'subtasks'>>(SELECT_TASKS),
        db.select<Subtask>(SELECT_SUBTASKS),
      ]);
      const byTask = new Map<string, Subtask[]>();
      for (const subtask of subtaskRows) {
        const list = byTask.get(subtask.task_id);
        if (list) list.push(subtask);
        else byTask.set(subtask.task_id, [subtask]);
      }
      // The two statements are not one transaction: a subtask whose task was
      // deleted in between has nowhere to go and is left out.
      return taskRows.map((row) => ({ ...row, subtasks: byTask.get(row.id) ?? [] }));
    },

    countTasks: (handle) => count(handle ?? requireCurrent(), COUNT_TASKS),
    countHistory: () => count(requireCurrent(), COUNT_HISTORY),

    async insertLocalCommand(
      kind,
      taskId,
      subtaskId = null,
      payload = null,
      time = new Date(),
      operationId = crypto.randomUUID(),
      target,
    ) {
      const values = [
        operationId,
        kind,
        taskId,
        subtaskId,
        payload === null || payload === undefined ? null : JSON.stringify(payload),
        localDateKey(0, time),
        time.toISOString(),
      ];
      await writeTo(target, (db) => db.execute(INSERT_COMMAND, values));
    },

    async updateTaskOrder(taskIds, target) {
      if (taskIds.length === 0) return;
      await writeTo(target, (db) => db.execute(UPDATE_TASK_ORDER, [JSON.stringify(taskIds)]));
    },

    async updateSubtaskOrder(taskId, subtaskIds, target) {
      if (subtaskIds.length === 0) return;
      await writeTo(target, (db) => db.execute(UPDATE_SUBTASK_ORDER, [taskId, JSON.stringify(subtaskIds)]));
    },

    async recordObservation(
      startup = false,
      localDate = localDateKey(),
      observedAt = new Date().toISOString(),
      target,
    ) {
      await writeTo(target, (db) => db.execute(INSERT_OBSERVATION, [localDate, observedAt, startup ? 1 : 0]));
    },
  };
}

/** The one instance of the running page. */
export const localDatabase: LocalDatabase = createLocalDatabase();
