import { getCurrentInstance, onBeforeUnmount, onMounted, provide, reactive, ref, shallowRef } from 'vue';
import type { AccountSpaceOptions } from '../account/useAccountSpace';
import { appConfig } from '../appConfig';
import { errorText, listen, mainWindow } from '../native';
import { pageStorage } from '../pageStorage';
import { createVersionNews } from '../shell/versionNews';
import { createCommandWriter } from './commandWriter';
import { createExitFlow, type ExitWindow } from './exitFlow';
import { keepFocusInComposer } from './focusTrap';
import { LOCAL_DATABASE_URL, localDatabase, type LocalDatabase } from './LocalDatabase';
import { localDateKey } from './localDate';
import { createSaveQueue, type SaveQueue } from './saveQueue';
import { useSignInState } from './signInState';
import { useSyncState } from './syncState';
import { taskWorkspaceKey, type TaskWorkspaceState } from './taskWorkspaceState';
import { useBoardView } from './useBoardView';
import { useComposer } from './useComposer';
import { useDeletion } from './useDeletion';
import { useListEdits } from './useListEdits';
import { useReorder } from './useReorder';
import { useSpaceGuard } from './useSpaceGuard';
import type { Task } from './types';

// Builds the task workspace state from its concerns: what the board shows,
// the row edits, deletion, reordering, the space guard and the composer, plus
// the shell's version news and exit flow. This file owns only what ties them
// together: the one save queue, the opening at mount and the periodic tick.

/** How often the day keys are refreshed and an observation is recorded. */
export const TICK_MS = 30_000;

function openingFailedMessage(error: unknown): string {
  return `无法打开本地数据库：${errorText(error)}。请检查数据目录后重新启动。`;
}

export interface TaskWorkspaceOptions {
  database?: LocalDatabase;
  queue?: SaveQueue;
  storage?: Storage;
  now?: () => Date;
  newId?: () => string;
  /** The program's window, whose close requests the exit flow answers. */
  win?: ExitWindow;
  /** Subscribes to a native event from any source. */
  listen?: (event: string, handler: () => void) => Promise<() => Promise<void>>;
  /** The running version, for the version news. */
  version?: string;
  /** The account commands and the server client of the sign-in, when not the real ones. */
  account?: Pick<AccountSpaceOptions, 'commands' | 'client'>;
}

/**
 * Creates the task workspace. Called in the setup of `TaskWorkspace`, it
 * provides the state to the view's descendants, opens the local database
 * when the view is mounted, and stops its tick when the view is unmounted.
 */
export function useTaskWorkspace(options: TaskWorkspaceOptions = {}): TaskWorkspaceState {
  const db = options.database ?? localDatabase;
  const now = options.now ?? (() => new Date());
  const newId = options.newId ?? (() => crypto.randomUUID());
  const storage = options.storage ?? pageStorage();
  const queue = options.queue ?? createSaveQueue({ now, newOperationId: newId });
  const win = options.win ?? mainWindow;
  const listenAny = options.listen ?? ((event: string, handler: () => void) => listen(event, handler, { kind: 'Any' }));

  const ready = ref(false);
  const initialized = ref(false);
  const addTaskButton = shallowRef<HTMLElement | null>(null);
  const queueCommand = createCommandWriter(db, queue);

  const board = useBoardView({ storage, now });
  const edits = useListEdits({ board, queueCommand, now, newId });
  const deletion = useDeletion({ board, queueCommand, saveTask: edits.saveTask, addTaskButton });
  const reorder = useReorder({ board, db, queue });
  const guard = useSpaceGuard({ db, queue, ready });
  const composer = useComposer({ board, db, queue, now, newId, addTaskButton });
  const exitFlow = createExitFlow({
    win,
    listen: listenAny,
    queue,
    composer: composer.progress,
    newTaskTitle: composer.members.newTaskTitle,
  });
  // The keys are read now, before the window frame stores its own settings.
  const versionNews = createVersionNews({
    storage,
    version: options.version ?? appConfig.version,
    focusAfterClose: () => addTaskButton.value,
  });

  const members = {
    tasks: board.tasks,
    section: board.section,
    category: board.category,
    today: board.today,
    tomorrow: board.tomorrow,
    showCompleted: board.showCompleted,
    visible: board.visible,
    activeTasks: board.activeTasks,
    completedTasks: board.completedTasks,
    ready,
    initialized,
    saveError: queue.saveError,
    pendingCount: queue.pendingCount,
    retry: queue.retry,
    addTaskButton,
    ...edits,
    ...deletion,
    ...reorder,
    ...guard,
    replaceTasks(list: Task[]) {
      board.tasks.value = list;
    },
    onLocalSpaceCleared() {
      if (db.currentDatabaseUrl() === LOCAL_DATABASE_URL) board.tasks.value = [];
    },
    ...composer.members,
    keepFocusInComposer,
    showWelcome: versionNews.showWelcome,
    welcomeButton: versionNews.welcomeButton,
    dismissWelcome: versionNews.dismissWelcome,
    showUpdateNotes: versionNews.showUpdateNotes,
    updateButton: versionNews.updateButton,
    newReleases: versionNews.newReleases,
    dismissUpdateNotes: versionNews.dismissUpdateNotes,
    pendingExitConfirmation: exitFlow.pendingExitConfirmation,
    cancelExitButton: exitFlow.cancelExitButton,
    pendingWindowClose: exitFlow.pendingWindowClose,
    cancelWindowCloseButton: exitFlow.cancelWindowCloseButton,
    requestExit: exitFlow.requestExit,
    discardDraftAndClose: exitFlow.discardDraftAndClose,
    cancelWindowClose: exitFlow.cancelWindowClose,
    failedExitWrite: exitFlow.failedExitWrite,
    writesAfterFailed: exitFlow.writesAfterFailed,
    cancelFailedExitButton: exitFlow.cancelFailedExitButton,
    retryFailedAndExit: exitFlow.retryFailedAndExit,
    dropFailedAndExit: exitFlow.dropFailedAndExit,
    cancelFailedExit: exitFlow.cancelFailedExit,
    ...useSignInState(),
    ...useSyncState(),
  };
  // The views read and write the members directly: refs unwrap in the
  // reactive object, in scripts and templates alike.
  const state: TaskWorkspaceState = reactive(members);

  // ---- Mount, tick and unmount -------------------------------------------------------
  let tick: ReturnType<typeof setInterval> | null = null;
  let unmounted = false;

  function onTick(): void {
    board.refreshDays(now());
    // Behind a stopped queue an observation would only pile up: one every
    // tick, each waiting for a write that may never succeed.
    if (!ready.value || guard.switchingSpace.value || queue.saveError.value !== '') return;
    // The observation's day and time are those of the moment it is queued,
    // also when it runs later (after midnight, or after a retry).
    const target = db.currentDatabase();
    queue.enqueue(
      (queuedAt) => db.recordObservation(false, localDateKey(0, queuedAt), queuedAt.toISOString(), target),
      '记录使用时间',
    );
  }

  async function mount(): Promise<void> {
    try {
      // First the exit's listeners, so that the program can be closed even
      // when its database cannot be opened.
      await exitFlow.register();
      await db.openLocalDatabase();
      const openedAt = now();
      await db.recordObservation(true, localDateKey(0, openedAt), openedAt.toISOString());
      board.tasks.value = await db.loadTasks();
      ready.value = true;
    } catch (error) {
      queue.saveError.value = openingFailedMessage(error);
    }
    if (ready.value && !unmounted) versionNews.decideAtStartup(board.tasks.value.length);
    initialized.value = true;
    if (!unmounted) tick = setInterval(onTick, TICK_MS);
  }

  function unmount(): void {
    unmounted = true;
    exitFlow.unregister();
    if (tick !== null) clearInterval(tick);
    tick = null;
  }

  if (getCurrentInstance()) {
    provide(taskWorkspaceKey, state);
    onMounted(() => void mount());
    onBeforeUnmount(unmount);
  }

  return state;
}
