import { computed, nextTick, readonly, shallowRef, watch, type InjectionKey, type WatchStopHandle } from 'vue';
import { errorText } from '../native';
import { localDatabase, type LocalDatabase } from '../board/LocalDatabase';
import type { SyncConflict, Task } from '../board/types';
import { putLoadedTask } from '../board/boardLogic';
import { SAVES_UNWRITTEN } from '../board/useSpaceGuard';
import { syncEngine as defaultEngine, type SyncEngine, type SyncRunResult } from './syncEngine';
import { loadTask } from './syncStore';
import type { ConflictChoices } from './taskMerge';

// When the sync engine runs, and what the board shows of it: one run at a
// time, only in the current account space and only while nothing else holds
// the data; every 60 seconds, 1200 ms after edits settle, after a resolved
// conflict and on the sync button. Each run's outcome becomes the status
// sentence and phase that the sync button and the account dialog show.

export const SYNC_INTERVAL_MS = 60_000;
export const SYNC_DEBOUNCE_MS = 1_200;
export const MANUAL_SPIN_MS = 1_050;

export const SYNC_RUNNING = '正在同步任务…';
export const UP_TO_DATE = '任务和历史已是最新状态。';
export const RESOLUTION_SAVED = '冲突选择已保存，正在继续同步…';
export const conflictsStatus = (count: number) => `有 ${count} 个任务需要处理冲突。`;
export const queuedStatus = (pushed: number, pending: number) => `${pushed} 项已同步，仍有 ${pending} 项待同步。`;
export const doneStatus = (result: SyncRunResult) =>
  `已同步任务：上传 ${result.pushed} 项，接收 ${result.pulled} 项；历史快照：${result.historyUploaded ? '已上传本机' : '本机无变化'}，另保存 ${result.historyReceived} 台设备的记录（暂不展示）。`;
export const failedStatus = (error: unknown) => `同步暂未完成：${errorText(error)}`;
export const resolutionFailedStatus = (error: unknown) => `处理冲突失败：${errorText(error)}`;

export type SyncPhase = 'idle' | 'success' | 'pending' | 'failed';

/** A resolution that failed: the conflict it was for and the text shown beside it. */
export interface ResolutionFailure {
  taskId: string;
  message: string;
}

/** What sync reads of the board and of the sign-in, and the sync members it fills in. */
export interface SyncWorkspace {
  // Board (read).
  ready: boolean;
  tasks: Task[];
  creatingTask: Task | null;
  readonly pendingCount: number;
  /** Empty while the save queue runs; its stop message while a failed write holds it. */
  saveError: string;
  creatingSaving: boolean;
  replaceTasks(list: Task[]): void;
  // Sign-in and spaces (read).
  accountId: string;
  accountDatabaseUrl: string;
  accountSpaceActive: boolean;
  signingOut: boolean;
  tokenChecked: boolean;
  readonly spaceBusy: boolean;
  // Sync (written here).
  syncing: boolean;
  manualSyncing: boolean;
  hasPendingSync: boolean;
  applyingRemoteChanges: boolean;
  syncPhase: SyncPhase;
  syncStatus: string;
  syncConflicts: SyncConflict[];
}

export interface SyncOptions {
  /** The signed-in account's access token, empty while signed out; kept out of the shared state. */
  accessToken?: () => string;
  engine?: SyncEngine;
  database?: LocalDatabase;
  /** The updater's phase; no run starts while it is "installing". */
  updaterPhase?: () => string;
  /** Opens the account dialog, which gives the focus back to `returnFocus` when it closes. */
  openAccountDialog?: (returnFocus: HTMLElement | null) => void;
}

export function useSync(ws: SyncWorkspace, options: SyncOptions = {}) {
  const engine = options.engine ?? defaultEngine;
  const database = options.database ?? localDatabase;
  const updaterPhase = options.updaterPhase ?? (() => 'idle');
  const token = options.accessToken ?? (() => '');

  let debounce: ReturnType<typeof setTimeout> | null = null;
  let interval: ReturnType<typeof setInterval> | null = null;
  let replacingFromSync = false;
  let pendingGeneration = 0;
  let reloadWanted = false;
  const stops: WatchStopHandle[] = [];
  // The run that follows a resolution writes its own status at once, so a
  // failure would never be seen in the status line: it is kept beside its
  // conflict until the user changes a choice there, a resolution of that
  // conflict succeeds, or the conflict is no longer listed.
  const resolutionFailure = shallowRef<ResolutionFailure | null>(null);

  const accountCurrent = () => !!ws.accountDatabaseUrl && database.currentDatabaseUrl() === ws.accountDatabaseUrl;
  const composerOpen = () => ws.creatingTask !== null;

  function cancelDebounce(): void {
    if (debounce !== null) clearTimeout(debounce);
    debounce = null;
  }

  function scheduleDebounced(): void {
    cancelDebounce();
    if (token() && ws.pendingCount === 0 && !composerOpen() && accountCurrent()) {
      debounce = setTimeout(() => {
        debounce = null;
        void runSync();
      }, SYNC_DEBOUNCE_MS);
    }
  }

  function replaceTasksFromSync(tasks: Task[]): void {
    replacingFromSync = true;
    ws.replaceTasks(tasks);
    void nextTick(() => (replacingFromSync = false));
  }

  // The board shows what the file holds after the server's changes. The
  // board's edits send whole tasks, so a stale copy would write old values
  // back over them; but a reload must not drop edits that are still queued
  // or being composed, so it waits until those are written.
  async function reloadBoard(): Promise<void> {
    reloadWanted = true;
    await reloadWhenIdle();
  }

  async function reloadWhenIdle(): Promise<void> {
    if (!reloadWanted) return;
    if (!accountCurrent()) {
      reloadWanted = false;
      return;
    }
    if (ws.pendingCount > 0 || composerOpen()) return;
    reloadWanted = false;
    const tasks = await database.loadTasks();
    // An edit that began while the tasks were read is newer than them.
    if (ws.pendingCount > 0 || composerOpen() || !accountCurrent()) {
      reloadWanted = true;
      return;
    }
    replaceTasksFromSync(tasks);
  }

  // A task the run has just written, shown as written while the overlay still
  // blocks the board. The run writes only while nothing is queued and the
  // composer is closed; should an edit have slipped in all the same, the
  // whole board is reloaded once it is written.
  async function showWrittenTask(taskId: string): Promise<void> {
    const db = database.currentDatabase();
    if (!db || !accountCurrent()) return;
    if (ws.pendingCount > 0 || composerOpen()) {
      reloadWanted = true;
      return;
    }
    const task = await loadTask(db, taskId);
    if (ws.pendingCount > 0 || composerOpen() || !accountCurrent()) {
      reloadWanted = true;
      return;
    }
    replacingFromSync = true;
    putLoadedTask(ws.tasks, taskId, task);
    void nextTick(() => (replacingFromSync = false));
  }

  async function reloadConflicts(): Promise<void> {
    ws.syncConflicts = accountCurrent() ? await engine.listConflicts() : [];
  }

  async function refreshSyncPending(): Promise<void> {
    const generation = ++pendingGeneration;
    if (!ws.accountSpaceActive || !token() || !accountCurrent()) {
      ws.hasPendingSync = false;
      return;
    }
    try {
      const pending = await engine.hasPendingOutbox();
      if (generation === pendingGeneration) ws.hasPendingSync = pending;
    } catch {
      // The dot keeps its last state; the next change asks again.
    }
  }

  function statusOf(result: SyncRunResult): string {
    if (result.conflicts.length > 0) return conflictsStatus(result.conflicts.length);
    if (result.pending > 0) return queuedStatus(result.pushed, result.pending);
    if (result.pushed > 0 || result.pulled > 0 || result.historyReceived > 0 || result.historyUploaded)
      return doneStatus(result);
    return UP_TO_DATE;
  }

  async function runSync(): Promise<void> {
    if (ws.signingOut || ws.syncing || !token() || !ws.accountId || !ws.accountDatabaseUrl) return;
    if (!accountCurrent() || !ws.ready || updaterPhase() === 'installing') return;
    cancelDebounce();
    ws.syncing = true;
    ws.syncStatus = SYNC_RUNNING;
    let applied = false;
    try {
      const result = await engine.syncAll(ws.accountId, token(), {
        mayContinue: () => !composerOpen() && ws.pendingCount === 0,
        onApplying: (applying) => {
          ws.applyingRemoteChanges = applying;
          if (applying) applied = true;
        },
        onTaskWritten: showWrittenTask,
        onStep: async (step) => {
          void refreshSyncPending();
          if (step === 'pull') await reloadBoard();
        },
      });
      await reloadConflicts();
      ws.syncPhase = result.pending > 0 ? 'pending' : 'success';
      ws.syncStatus = statusOf(result);
    } catch (error) {
      ws.syncPhase = 'failed';
      ws.syncStatus = failedStatus(error);
      // Changes written before the failure are shown as well.
      if (applied) await reloadBoard().catch(() => undefined);
      await reloadConflicts().catch(() => undefined);
    } finally {
      ws.applyingRemoteChanges = false;
      ws.syncing = false;
    }
  }

  // Resolves once every queued save is written; fails when the queue stopped
  // at a failed write first.
  async function savesWritten(): Promise<void> {
    if (ws.pendingCount > 0 && ws.saveError === '') {
      await new Promise<void>((done) => {
        const stopWatch = watch([() => ws.pendingCount, () => ws.saveError], ([pending, error]) => {
          if (pending > 0 && error === '') return;
          stopWatch();
          done();
        });
      });
    }
    if (ws.pendingCount > 0) throw new Error(SAVES_UNWRITTEN);
  }

  async function onResolveConflict(taskId: string, choices: ConflictChoices): Promise<void> {
    // The dialog's button is disabled during a run; a late click is ignored.
    if (ws.syncing) return;
    const conflict = ws.syncConflicts.find((candidate) => candidate.taskId === taskId);
    if (!conflict || !ws.accountId) return;
    ws.syncing = true;
    try {
      // The list shows the board's tasks, edits not yet saved among them,
      // while the resolution reads the file and writes the whole task: a save
      // still queued would be missing from it, and would then land over it
      // with the values from before.
      await savesWritten();
      await engine.resolveConflictWithChoices(ws.accountId, conflict, choices);
      if (resolutionFailure.value?.taskId === taskId) resolutionFailure.value = null;
      await reloadBoard();
      await reloadConflicts();
      ws.syncStatus = RESOLUTION_SAVED;
    } catch (error) {
      ws.syncPhase = 'failed';
      ws.syncStatus = resolutionFailedStatus(error);
      resolutionFailure.value = { taskId, message: ws.syncStatus };
    }
    ws.syncing = false;
    void runSync();
  }

  /** The user changed a choice of a conflict: its earlier failure no longer stands. */
  function onConflictChoice(taskId: string): void {
    if (resolutionFailure.value?.taskId === taskId) resolutionFailure.value = null;
  }

  function startInterval(): void {
    if (interval !== null) return;
    interval = setInterval(() => {
      // A run replaces the board with the file's tasks; with writes still
      // queued it would wait for them anyway, so the tick leaves it.
      if (token() && ws.pendingCount === 0) void runSync();
    }, SYNC_INTERVAL_MS);
  }

  function stop(): void {
    cancelDebounce();
    if (interval !== null) clearInterval(interval);
    interval = null;
    for (const stopWatch of stops.splice(0)) stopWatch();
  }

  // ---- Sync button -----------------------------------------------------------------
  const syncBusy = computed(() => ws.syncing || ws.manualSyncing);
  const syncButtonDisabled = computed(() => !ws.tokenChecked || ws.spaceBusy || syncBusy.value);
  const syncButtonLabel = computed(() => {
    if (!ws.tokenChecked || ws.spaceBusy) return '正在准备账号';
    if (syncBusy.value) return '同步中';
    if (!token()) return '同步：请先登录';
    if (!ws.accountSpaceActive) return '同步：切换账号空间';
    if (ws.syncConflicts.length > 0) return '处理同步冲突';
    if (ws.pendingCount > 0) return '同步：本机修改待保存';
    if (ws.syncPhase === 'failed') return '同步失败，点击重试';
    if (ws.syncPhase === 'pending') return '仍有待同步修改，点击继续';
    if (ws.syncPhase === 'success') return '已同步，点击刷新';
    return '立即同步';
  });

  async function onSyncButtonClick(button: HTMLElement | null = null): Promise<void> {
    if (syncButtonDisabled.value) return;
    if (!token() || !ws.accountSpaceActive || ws.syncConflicts.length > 0) {
      options.openAccountDialog?.(button);
      return;
    }
    if (ws.pendingCount > 0 || composerOpen() || !ws.ready) return;
    ws.manualSyncing = true;
    try {
      await nextTick();
      await Promise.all([runSync(), new Promise((done) => setTimeout(done, MANUAL_SPIN_MS))]);
    } finally {
      ws.manualSyncing = false;
    }
  }

  // ---- Automatic starts ---------------------------------------------------------------
  stops.push(
    watch(
      () => ws.tokenChecked,
      (checked) => checked && startInterval(),
      { immediate: true },
    ),
    watch([token, () => ws.pendingCount, composerOpen], scheduleDebounced),
    // Signed out there is nothing to schedule, and the deep walk over every
    // task on each edit is spared.
    watch(
      () => (token() ? ws.tasks : null),
      () => {
        if (!replacingFromSync) scheduleDebounced();
      },
      { deep: true },
    ),
    watch([() => ws.pendingCount, composerOpen], () => void reloadWhenIdle().catch(() => undefined)),
    watch(
      () => ws.syncConflicts,
      (conflicts) => {
        const failed = resolutionFailure.value;
        if (failed && !conflicts.some((conflict) => conflict.taskId === failed.taskId)) resolutionFailure.value = null;
      },
    ),
    watch(
      [() => ws.accountSpaceActive, token, () => ws.pendingCount, () => ws.creatingSaving, () => ws.syncing],
      () => void refreshSyncPending(),
    ),
  );

  return {
    runSync,
    onResolveConflict,
    onConflictChoice,
    resolutionFailure: readonly(resolutionFailure),
    reloadConflicts,
    refreshSyncPending,
    replaceTasksFromSync,
    startInterval,
    stop,
    syncBusy,
    syncButtonDisabled,
    syncButtonLabel,
    onSyncButtonClick,
  };
}

export type SyncControls = ReturnType<typeof useSync>;

/**
 * The main view provides its sync controls under this key: the sign-in starts
 * a run after entering the account space, and the account dialog resolves
 * conflicts through them.
 */
export const syncControlsKey: InjectionKey<SyncControls> = Symbol('syncControls');
