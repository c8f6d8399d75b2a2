import { invoke as nativeInvoke, type SqlDatabase } from '../native';
import { localDatabase, NO_DATABASE_OPEN, type LocalDatabase } from '../board/LocalDatabase';
import type { ConflictPaths, SyncConflict } from '../board/types';
import { canonicalJson } from './canonicalJson';
import { exchangeHistorySnapshots, type Invoke } from './historyExchange';
import { memberOf, parsePayload, subtasksOf, toTaskPayload, type Payload } from './payload';
import { mergeSinceConflict, resolveConflictWithChoices } from './resolveConflict';
import {
  CHANGES_PAGE_LIMIT,
  syncClient as defaultClient,
  SyncServiceError,
  withoutSortOrders,
  type PushConflictDetail,
  type SyncClient,
  type TaskChange,
} from './syncClient';
import {
  conflictTaskIds,
  countOutbox,
  hasPendingOutbox,
  listConflicts,
  loadTask,
  newestQueuedSequence,
  nextPushableRow,
  queuedRowsOfTask,
  readChangeCursor,
  readTaskSyncRecords,
  rewriteQueuedPayload,
  type TaskSyncRecords,
} from './syncStore';
import { mergeTask, type ConflictChoices, type MergeResult } from './taskMerge';

// One sync run of the current account database: push the queued operations
// one by one, pull the server's change feed from the stored cursor and decide
// each change, exchange the history snapshots, count what is left. The engine
// decides; every write of task or sync data is one native command, one
// transaction each, so a run that stops anywhere leaves a consistent file and
// the next run goes on from there.

export const EDITING_DURING_PUSH = '任务编辑期间收到远端变更，已暂停同步；编辑完成后会重试。';
export const TOO_MANY_REBASES = '同一任务连续发生版本变化，请稍后重试。';
export const TOO_MANY_OPERATIONS = '待同步记录过多，已暂停本轮同步。';

export const OPERATIONS_PER_RUN = 500;
export const REBASES_PER_TASK = 3;
export const PAGES_PER_RUN = 100;

export interface SyncRunResult {
  pushed: number;
  pulled: number;
  historyUploaded: boolean;
  historyReceived: number;
  pending: number;
  conflicts: string[];
}

export type Decision = 'skip' | 'apply' | 'merge' | 'conflict';

export interface SyncRunHooks {
  /** Whether the run may go on; read at each push conflict, before each pulled change and right before each write of server changes. */
  mayContinue?: () => boolean;
  /** True before and false after each native write of server changes. */
  onApplying?: (applying: boolean) => void;
  /**
   * After each native write of server changes to a task, before the applying
   * callback turns false: the board shows the task as written from here on.
   */
  onTaskWritten?: (taskId: string) => void | Promise<void>;
  /** After the push loop and after the pull loop. */
  onStep?: (step: 'push' | 'pull') => void | Promise<void>;
}

export interface SyncEngineOptions {
  database?: LocalDatabase;
  client?: SyncClient;
  invoke?: Invoke;
}

export interface SyncEngine {
  syncAll(accountId: string, token: string, hooks?: SyncRunHooks): Promise<SyncRunResult>;
  listConflicts(db?: SqlDatabase | null): Promise<SyncConflict[]>;
  hasPendingOutbox(db?: SqlDatabase | null): Promise<boolean>;
  resolveConflictWithChoices(accountId: string, conflict: SyncConflict, choices: ConflictChoices): Promise<void>;
}

function isPushConflict(error: unknown): error is SyncServiceError & { detail: PushConflictDetail } {
  if (!(error instanceof SyncServiceError) || error.status !== 409) return false;
  const detail = error.detail as Partial<PushConflictDetail> | null | undefined;
  return !!detail && typeof detail === 'object' && detail.status === 'conflict' && typeof detail.revision === 'number';
}

export function createSyncEngine(options: SyncEngineOptions = {}): SyncEngine {
  const database = options.database ?? localDatabase;
  const client = options.client ?? defaultClient;
  const invoke: Invoke = options.invoke ?? nativeInvoke;

  function current(db?: SqlDatabase | null): SqlDatabase {
    const handle = db ?? database.currentDatabase();
    if (!handle) throw new Error(NO_DATABASE_OPEN);
    return handle;
  }

  // The task as it is now on this device, reduced to a payload: the board's
  // rows carry the schema's hand-over columns, which are not the task's.
  async function localPayload(db: SqlDatabase, taskId: string): Promise<Payload | null> {
    return toTaskPayload(await loadTask(db, taskId));
  }

  /** Whether the server's version is this one, as it is or as a server without sort orders holds it. */
  function sameVersion(remote: Payload, version: Payload): boolean {
    const text = canonicalJson(remote);
    return text === canonicalJson(version) || text === canonicalJson(withoutSortOrders(version));
  }

  // A push whose reply was lost, repeated to a server that does not
  // recognise a repeated operation, meets its own write: the 409 carries
  // exactly what the row sent (without sort orders on a server that drops
  // them). The push was committed, so the server's version is the base of
  // whatever this device changed since; the stored base, from before that
  // push, would set this device's own earlier value against its later one.
  function sentBefore(remote: Payload, sent: Payload | null): boolean {
    return !!sent && sameVersion(remote, sent);
  }

  // The same when another write came on top of it: the server holds a
  // subtask that this row sent and the stored base lacks. A subtask's id is
  // made once, on the device that adds it, and whoever took it from the
  // server took a base that holds it; so the server can hold it only from
  // this row's push, and its version comes from what the row sent. Against
  // the stored base the subtask would count as added on the server, and a
  // deletion of it queued here after the push would be undone.
  function grewFromSent(remote: Payload, sent: Payload | null, base: Payload | null): boolean {
    if (!sent) return false;
    const known = new Set(subtasksOf(base).map((subtask) => memberOf(subtask, 'id')));
    const held = new Set(subtasksOf(remote).map((subtask) => memberOf(subtask, 'id')));
    return subtasksOf(sent).some((subtask) => {
      const id = memberOf(subtask, 'id');
      return !known.has(id) && held.has(id);
    });
  }

  // A deletion repeated after its reply was lost, on a server that does not
  // recognise the repeat, may have been committed, taken in by another
  // device, and met there by an explicit choice to keep the task: that
  // device then writes the task as it was, which is this row's base again.
  // The merge would read the server's version as unchanged and delete it
  // once more, undoing the choice unseen; the user decides instead, as over
  // any deletion against an edit. A version right after the base's revision
  // leaves no room for the deletion before it (each write takes a higher
  // revision): its writer cannot have seen the deletion, and the merge stands.
  function keptOverDeletion(
    remote: Payload | null,
    sent: Payload | null,
    base: Payload | null,
    revision: number,
    baseRevision: number,
  ): boolean {
    return sent === null && !!remote && !!base && revision > baseRevision + 1 && sameVersion(remote, base);
  }

  // The conflict that such a deletion meets holds the base itself as the
  // server's version. A pulled change while it is open merges afresh, and a
  // version that still holds the task as it was (written again elsewhere)
  // would read as unchanged and settle the conflict as the deletion.
  function keptOverDeletionOpen(conflict: SyncConflict, local: Payload | null): boolean {
    const { paths, base, remote } = conflict;
    return (
      paths.length === 1 &&
      paths[0] === 'task' &&
      !conflict.local &&
      !local &&
      !!base &&
      !!remote &&
      sameVersion(remote, base)
    );
  }

  interface RunHooks {
    mayContinue: () => boolean;
    onApplying: (applying: boolean) => void;
    onTaskWritten: (taskId: string) => void | Promise<void>;
  }

  // A write of server changes to a task. The board's edits send whole tasks,
  // so the task is shown as written before the overlay drops: an edit made
  // after it starts from the new values, not from the board's older copy.
  // The caller asks `mayContinue` in the same step as this is called, so no
  // edit is queued between that answer and the overlay.
  async function writeServerChange<T>(hooks: RunHooks, taskId: string, write: () => Promise<T>): Promise<T> {
    hooks.onApplying(true);
    try {
      const result = await write();
      await hooks.onTaskWritten(taskId);
      return result;
    } finally {
      hooks.onApplying(false);
    }
  }

  async function pushOutbox(db: SqlDatabase, accountId: string, token: string, hooks: RunHooks): Promise<number> {
    let handled = 0;
    let pushed = 0;
    const rebases = new Map<string, number>();
    while (handled < OPERATIONS_PER_RUN) {
      const row = await nextPushableRow(db);
      if (!row) break;
      const payload = parsePayload(row.task_payload);
      const state = row.state;
      try {
        const outcome = await client.pushOperation(
          token,
          row.task_id,
          row.operation_id,
          state.serverRevision,
          payload,
          (text) => rewriteQueuedPayload(db, row, text),
        );
        await invoke('acknowledge_sync_operation', {
          accountId,
          operationId: row.operation_id,
          taskId: row.task_id,
          revision: outcome.result.revision,
          sequence: outcome.result.sequence,
          payload: outcome.payload,
        });
        pushed += 1;
        handled += 1;
        rebases.delete(row.task_id);
        continue;
      } catch (error) {
        if (!isPushConflict(error)) throw error;
        if (!hooks.mayContinue()) throw new Error(EDITING_DURING_PUSH);
        const detail = error.detail;
        // The newest queued row is read before the task: an edit saved in
        // between makes the rebase refuse (and the next run merge again)
        // instead of overwriting the task with a merge that lacks it.
        const newestSequence = await newestQueuedSequence(db, row.task_id);
        const local = await localPayload(db, row.task_id);
        const remote = detail.task ?? null;
        // What this row's earlier push left on the server, when the server
        // shows that it was committed; the base from before it otherwise.
        const committed = !remote
          ? null
          : sentBefore(remote, payload)
            ? remote
            : grewFromSent(remote, payload, state.base)
              ? payload
              : null;
        const committedBefore = committed !== null;
        const base = committed ?? state.base;
        if (base) {
          const merge: MergeResult = keptOverDeletion(remote, payload, base, detail.revision, state.serverRevision)
            ? { kind: 'conflict', paths: ['task'], base, local, remote }
            : mergeTask(base, local, remote);
          if (merge.kind === 'merged') {
            // Asked again: an edit queued while the merge was worked out was
            // made on the board's copy from before this rebase.
            if (!hooks.mayContinue()) throw new Error(EDITING_DURING_PUSH);
            await writeServerChange(hooks, row.task_id, () =>
              invoke('rebase_push_conflict', {
                accountId,
                taskId: row.task_id,
                operationId: row.operation_id,
                remoteRevision: detail.revision,
                remotePayload: remote,
                mergedPayload: merge.task,
                newestSequence,
              }),
            );
            const count = (rebases.get(row.task_id) ?? 0) + 1;
            rebases.set(row.task_id, count);
            if (count > REBASES_PER_TASK) throw new Error(TOO_MANY_REBASES);
            continue;
          }
          // The conflict keeps the base stored for the task, and its paths
          // and suggestion were found against what this row left on the
          // server: that becomes the base. The server holds this row's
          // write, so the row is acknowledged, in the same native step as
          // the conflict is stored: that base with the revision of the
          // write on top of it is a pair the server never held, and left
          // alone by a stop in between it would let the next push of a
          // later row overwrite that write unseen. The 409 carries no
          // revision the row became; the server's current one stands in,
          // as the open conflict's revision is what the task is compared
          // with until the conflict goes, and whatever ends it stores a
          // base of its own.
          await invoke('save_push_conflict', {
            accountId,
            taskId: row.task_id,
            localPayload: merge.local,
            remotePayload: merge.remote,
            suggestedPayload: merge.suggested ?? null,
            remoteRevision: detail.revision,
            paths: merge.paths,
            operationId: committedBefore ? row.operation_id : null,
            committedPayload: committed,
          });
        } else {
          await invoke('save_push_conflict', {
            accountId,
            taskId: row.task_id,
            localPayload: local,
            remotePayload: remote,
            suggestedPayload: null,
            remoteRevision: detail.revision,
            paths: ['task'],
          });
        }
        handled += 1;
      }
    }
    if (handled >= OPERATIONS_PER_RUN) throw new Error(TOO_MANY_OPERATIONS);
    return pushed;
  }

  interface DecidedChange {
    decision: Decision;
    merged?: Payload | null;
    suggested?: Payload | null;
    paths?: ConflictPaths;
    operationId?: string | null;
    /** For a conflict: the task's newest queued row as read before the task (0 for none). */
    newestSequence?: number;
    overlay: boolean;
  }

  async function decidePulledChange(
    db: SqlDatabase,
    change: TaskChange,
    { state, conflict }: TaskSyncRecords,
  ): Promise<DecidedChange> {
    if (conflict && change.revision <= conflict.remoteRevision) return { decision: 'skip', overlay: true };
    // This device's own pushes come back through the feed; they are known.
    if (!conflict && change.revision <= state.serverRevision) return { decision: 'skip', overlay: false };
    // The native side records the task as it is there next to the
    // suggestion made here: the newest queued row, read before the task,
    // makes it refuse (and the next run decide again) when an edit was
    // queued in between. Both reads are sent at once: the bridge runs a
    // database's statements in the order they arrive, so the rows are
    // still read first, and no edit of this page can come between them.
    // The task is read as it is now, also while a conflict is open: edits
    // made after the conflict was recorded take part in the merge and are
    // not lost.
    const [queued, local] = await Promise.all([queuedRowsOfTask(db, change.task_id), localPayload(db, change.task_id)]);
    const newestSequence = queued.length > 0 ? queued[queued.length - 1].sequence : 0;
    if (queued.length === 0 && !conflict) {
      const unknownHere =
        state.serverRevision === 0 && local !== null && canonicalJson(local) !== canonicalJson(change.task);
      return unknownHere
        ? { decision: 'conflict', paths: ['task'], suggested: null, newestSequence, overlay: true }
        : { decision: 'apply', overlay: true };
    }
    const base = conflict ? conflict.base : state.base;
    if (!base) return { decision: 'conflict', paths: ['task'], suggested: null, newestSequence, overlay: true };
    const merged = conflict
      ? mergeSinceConflict({ ...conflict, base }, local, change.task)
      : mergeTask(base, local, change.task);
    const merge: MergeResult =
      conflict && change.task && merged.kind === 'merged' && !merged.task && keptOverDeletionOpen(conflict, local)
        ? { kind: 'conflict', paths: ['task'], base, local, remote: change.task }
        : merged;
    if (merge.kind === 'conflict')
      return {
        decision: 'conflict',
        paths: merge.paths,
        suggested: merge.suggested ?? null,
        newestSequence,
        overlay: true,
      };
    if (queued.length > 0) {
      return {
        decision: 'merge',
        merged: merge.task,
        operationId: queued[queued.length - 1].operation_id,
        overlay: true,
      };
    }
    return { decision: 'apply', overlay: true };
  }

  async function pullChanges(db: SqlDatabase, accountId: string, token: string, hooks: RunHooks): Promise<number> {
    let pulled = 0;
    let after = await readChangeCursor(db);
    for (let page = 0; page < PAGES_PER_RUN; page += 1) {
      const { changes, cursor } = await client.fetchChanges(token, after);
      if (changes.length === 0) break;
      // The bases and open conflicts of the page's tasks, read once: during a
      // run only this loop writes them (the board's edits never do, and a
      // resolution waits for the run), so a task is read again only once a
      // change of the page has been written for it.
      const records = await readTaskSyncRecords(
        db,
        changes.map((change) => change.task_id),
      );
      const written = new Set<string>();
      for (const change of changes) {
        if (!hooks.mayContinue()) return pulled;
        const known = written.has(change.task_id) ? await readTaskSyncRecords(db, [change.task_id]) : records;
        const decided = await decidePulledChange(db, change, known.get(change.task_id)!);
        const apply = () =>
          invoke('apply_pulled_change', {
            accountId,
            sequence: change.sequence,
            taskId: change.task_id,
            revision: change.revision,
            remotePayload: change.task ?? null,
            decision: decided.decision,
            mergedPayload: decided.merged ?? null,
            suggestedPayload: decided.suggested ?? null,
            conflictPaths: decided.paths ?? [],
            operationId: decided.operationId ?? null,
            newestSequence: decided.newestSequence ?? null,
          });
        if (decided.overlay) {
          // Asked again, for an edit queued while the change was decided.
          if (!hooks.mayContinue()) return pulled;
          await writeServerChange(hooks, change.task_id, apply);
        } else {
          await apply();
        }
        written.add(change.task_id);
        after = change.sequence;
        pulled += 1;
      }
      if (cursor <= after || changes.length < CHANGES_PAGE_LIMIT) break;
    }
    return pulled;
  }

  return {
    async syncAll(accountId, token, hooks = {}) {
      const runHooks: RunHooks = {
        mayContinue: hooks.mayContinue ?? (() => true),
        onApplying: hooks.onApplying ?? (() => undefined),
        onTaskWritten: hooks.onTaskWritten ?? (() => undefined),
      };
      const onStep = hooks.onStep ?? (() => undefined);
      const db = current();
      const pushed = await pushOutbox(db, accountId, token, runHooks);
      await onStep('push');
      const pulled = await pullChanges(db, accountId, token, runHooks);
      await onStep('pull');
      const history = await exchangeHistorySnapshots(accountId, token, db, client, invoke);
      return {
        pushed,
        pulled,
        historyUploaded: history.uploaded,
        historyReceived: history.received,
        pending: await countOutbox(db),
        conflicts: await conflictTaskIds(db),
      };
    },

    listConflicts: (db) => listConflicts(current(db)),
    hasPendingOutbox: (db) => hasPendingOutbox(current(db)),
    resolveConflictWithChoices: (accountId, conflict, choices) =>
      resolveConflictWithChoices(current(), invoke, accountId, conflict, choices),
  };
}

export const syncEngine: SyncEngine = createSyncEngine();
