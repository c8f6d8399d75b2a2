import {
  computed,
  getCurrentInstance,
  inject,
  nextTick,
  onBeforeUnmount,
  onMounted,
  provide,
  reactive,
  ref,
  shallowRef,
  type InjectionKey,
  type Ref,
} from 'vue';
import { appConfig } from '../appConfig';
import { errorText, listen, mainWindow } from '../native';
import { createVersionNews } from '../shell/versionNews';
import {
  completedFromSubtasks,
  moveWithin,
  placeGroup,
  readCompletedVisibility,
  shortDueDate,
  storeCompletedVisibility,
  tasksOfSection,
} from './boardLogic';
import { createExitFlow, type ExitWindow } from './exitFlow';
import { keepFocusInComposer } from './focusTrap';
import { LOCAL_DATABASE_URL, localDatabase, type LocalDatabase } from './LocalDatabase';
import { createLocalOperationRunner, type LocalOperation } from './localOperation';
import { localDateKey } from './localDate';
import { createSaveQueue, type SaveQueue } from './saveQueue';
import type {
  LocalCommandKind,
  ReleaseEntry,
  Section,
  Subtask,
  SyncConflict,
  Task,
  TaskCategory,
} from './types';

// The one shared state of the task board. The views change the in-memory
// tasks at once and call the operations here, which turn each change into a
// queued write. The composer of new and edited tasks is part of the same
// object. `TaskWorkspace` creates it with `useTaskWorkspace`, which provides
// it to the view's descendants; the task views take it with
// `injectTaskWorkspace`. Members are plain values on a reactive object: read
// and assign them directly (`ws.section = 'pool'`), in scripts and templates.

export const MISSING_WORKSPACE = '缺少任务工作区';
export const SPACE_SWITCH_HELD = '正在切换数据空间';
export const SPACE_SWITCH_UNSAVED = '仍有修改未保存成功，请先重试保存';
export const OTHER_SAVES_PENDING = '请先重试保存其他任务的修改';

/** How often the day keys are refreshed and an observation is recorded. */
export const TICK_MS = 30_000;

export function openingFailedMessage(error: unknown): string {
  return `无法打开本地数据库：${errorText(error)}。请检查数据目录后重新启动。`;
}

export type PendingDeletion = { kind: 'task'; task: Task } | { kind: 'subtask'; task: Task; child: Subtask };

export type SyncPhase = 'idle' | 'success' | 'pending' | 'failed';

export interface TaskWorkspaceState {
  // ---- Board -------------------------------------------------------------
  /** The loaded tasks in board order. */
  tasks: Task[];
  section: Section;
  /** Null shows every category. */
  category: TaskCategory | null;
  /** Local date keys of today and tomorrow, refreshed by the 30-second tick. */
  today: string;
  tomorrow: string;
  /** The current database is open and the tasks are loaded. */
  ready: boolean;
  /** The start-up attempt to open the local database has ended, successfully or not. */
  initialized: boolean;
  /** The space-switch guard is held. */
  switchingSpace: boolean;
  /** The save queue's stop message; also the opening failure at start-up. Empty when all is well. */
  saveError: string;
  /** Writes still queued, the running one included. */
  readonly pendingCount: number;
  /** Clears `saveError` and runs the save queue again. */
  retry(): void;
  /** Whether the current section shows its completed group; writing it stores the preference. */
  showCompleted: boolean;
  /** The tasks of the current section and category; its unfinished ones; its finished ones. */
  readonly visible: Task[];
  readonly activeTasks: Task[];
  readonly completedTasks: Task[];
  /** Ids of the tasks whose subtasks are folded away. */
  collapsedSubtasks: Set<string>;
  /** Per task id, the text of the row's new-subtask input. */
  subtaskInput: Record<string, string>;
  /** The task whose body is unfolded in the list. */
  openBodyTaskId: string | null;
  draggedTaskId: string | null;
  taskDropTargetId: string | null;
  /** Whether the current drop goes before the drop target (the views set it). */
  dropBefore: boolean;
  /** Subtask drag keys: the task id, a colon and the subtask id. */
  draggedSubtaskId: string | null;
  subtaskDropTargetId: string | null;
  pendingDeletion: PendingDeletion | null;
  /** The task of a pending task deletion when it has a scheduled date (it may go back to the pool instead). */
  readonly scheduledDeletionTask: Task | null;
  /** Element references the views fill, used to move the focus. */
  newTaskTitle: HTMLElement | null;
  addTaskButton: HTMLElement | null;
  cancelDeleteButton: HTMLElement | null;

  /** After the view changed fields of the task itself in place: stamps it and queues `update_task`. */
  saveTask(task: Task): void;
  /** After the task's completion changed: gives every subtask the same and queues `update_details`. */
  saveTaskCompletion(task: Task): void;
  /** Enter in a row's new-subtask input: adds the subtask to an open task and queues `create_subtask`. */
  addSubtask(task: Task, event: KeyboardEvent): void;
  /** After the view changed a subtask in place: recomputes the task's completion and queues `update_subtask`. */
  saveSubtask(task: Task, subtask: Subtask): void;
  focusNewSubtask(task: Task, event: KeyboardEvent): void;
  toggleSubtasks(taskId: string): void;
  shortDueDate(date: string | null | undefined): string;
  openDatePicker(event: Event): void;

  removeTask(task: Task): void;
  removeSubtask(task: Task, subtask: Subtask): void;
  closeDeletion(): void;
  confirmDeletion(): void;
  /** Offered instead of deleting a scheduled task: unschedules it. */
  returnTaskToPool(): void;

  startTaskDrag(taskId: string): void;
  /** The hovered task, or null when the pointer is over none. */
  setTaskDropTarget(taskId: string | null): void;
  finishTaskDrag(): void;
  /** Drops the dragged task before or after the target, within its completion group of the visible tasks. */
  reorderTask(targetId: string, before: boolean): void;
  startSubtaskDrag(taskId: string, subtaskId: string): void;
  setSubtaskDropTarget(taskId: string, subtaskId: string | null): void;
  finishSubtaskDrag(): void;
  reorderSubtask(task: Task, targetSubtaskId: string, before: boolean): void;

  /**
   * Takes the space-switch guard: fails when it is held already, and when
   * writes remain after flushing the save queue (then releases it again).
   * Rejects with Error objects.
   */
  beginSpaceSwitch(): Promise<void>;
  endSpaceSwitch(): void;
  replaceTasks(list: Task[]): void;

  // ---- Composer ------------------------------------------------------------
  /** The task being composed; null while the composer is closed. */
  creatingTask: Task | null;
  /** The id of the task being edited; null for a new task. */
  editingTaskId: string | null;
  /** A save or a confirmation of the composer is running. */
  creatingSaving: boolean;
  creatingError: string;
  newTask(): void;
  editTask(task: Task): void;
  saveNewTask(): Promise<void>;
  closeComposer(): Promise<void>;
  addDraftSubtask(task: Task): void;
  nextDraftSubtask(task: Task, subtask: Subtask, event: KeyboardEvent): void;
  removeDraftSubtask(task: Task, subtask: Subtask): void;
  /** Keydown handler of a dialog's backdrop that keeps Tab inside the dialog. */
  keepFocusInComposer(event: KeyboardEvent): void;

  // ---- Data management page ---------------------------------------------------
  /**
   * Runs a command of the data management page on the local space: refused
   * with "请等待数据空间就绪后再试。" unless the space is ready and not busy;
   * holds the space-switch guard meanwhile while the local space is current.
   */
  runLocalOperation: LocalOperation;
  /** After the local space was emptied: the board empties too when it shows the local space. */
  onLocalSpaceCleared(): void;

  // ---- Welcome guide and version news ----------------------------------------
  showWelcome: boolean;
  welcomeButton: HTMLElement | null;
  dismissWelcome(): void;
  showUpdateNotes: boolean;
  updateButton: HTMLElement | null;
  newReleases: ReleaseEntry[];
  dismissUpdateNotes(): void;

  // ---- Exit flow ----------------------------------------------------------------
  pendingExitConfirmation: boolean;
  cancelExitButton: HTMLElement | null;
  pendingWindowClose: boolean;
  cancelWindowCloseButton: HTMLElement | null;
  requestExit(): Promise<void>;
  discardDraftAndClose(): Promise<void>;
  cancelWindowClose(): void;

  // ---- Sign-in and account space (filled in by the account spaces) ----------
  token: string;
  /** The signed-in user name; empty while signed out. */
  userName: string;
  accountId: string;
  accountDatabaseUrl: string;
  accountSpaceActive: boolean;
  preparingSpace: boolean;
  signingOut: boolean;
  /** The start-up sign-in restore has ended. */
  tokenChecked: boolean;
  /** A local-space operation of the data management page is running. */
  localOperationRunning: boolean;
  /** `preparingSpace`, `switchingSpace` or `localOperationRunning`. */
  readonly spaceBusy: boolean;

  // ---- Sync (filled in by the sync scheduling) --------------------------------
  /** A sync run or a conflict resolution is running. */
  syncing: boolean;
  manualSyncing: boolean;
  hasPendingSync: boolean;
  applyingRemoteChanges: boolean;
  syncPhase: SyncPhase;
  syncStatus: string;
  syncConflicts: SyncConflict[];
}

export const taskWorkspaceKey: InjectionKey<TaskWorkspaceState> = Symbol('taskWorkspace');

/** The workspace of the enclosing `TaskWorkspace`; fails with "缺少任务工作区" outside one. */
export function injectTaskWorkspace(): TaskWorkspaceState {
  const state = inject(taskWorkspaceKey, null);
  if (!state) throw new Error(MISSING_WORKSPACE);
  return state;
}

/** What the exit flow reads of the composer, which keeps it out of the state's members. */
export interface ComposerProgress {
  /** The composer save that is running, or null. */
  saveInFlight(): Promise<void> | null;
  /** The composer is open and its draft's JSON text differs from the text it had when it opened. */
  draftChanged(): boolean;
}

const composerInternals = new WeakMap<TaskWorkspaceState, ComposerProgress>();

export function composerProgress(state: TaskWorkspaceState): ComposerProgress {
  const progress = composerInternals.get(state);
  if (!progress) throw new Error(MISSING_WORKSPACE);
  return progress;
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
}

// A copy that shares nothing with the original and keeps its member order, so
// that the JSON text of a queued payload never changes after queueing.
function detached<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

function defaultStorage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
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
  const storage = options.storage ?? defaultStorage();
  const queue = options.queue ?? createSaveQueue({ now, newOperationId: newId });
  const nowIso = () => now().toISOString();
  const win = options.win ?? mainWindow;
  const listenAny = options.listen ?? ((event: string, handler: () => void) => listen(event, handler, { kind: 'Any' }));

  // ---- Board state -----------------------------------------------------------
  const tasks = ref<Task[]>([]);
  const section = ref<Section>('today');
  const category = ref<TaskCategory | null>(null);
  const today = ref(localDateKey(0, now()));
  const tomorrow = ref(localDateKey(1, now()));
  const ready = ref(false);
  const initialized = ref(false);
  const switchingSpace = ref(false);
  const completedVisibility = ref(readCompletedVisibility(storage));
  const collapsedSubtasks = ref(new Set<string>());
  const subtaskInput = ref<Record<string, string>>({});
  const openBodyTaskId = ref<string | null>(null);
  const draggedTaskId = ref<string | null>(null);
  const taskDropTargetId = ref<string | null>(null);
  const dropBefore = ref(false);
  const draggedSubtaskId = ref<string | null>(null);
  const subtaskDropTargetId = ref<string | null>(null);
  const pendingDeletion = ref<PendingDeletion | null>(null);
  const newTaskTitle = shallowRef<HTMLElement | null>(null);
  const addTaskButton = shallowRef<HTMLElement | null>(null);
  const cancelDeleteButton = shallowRef<HTMLElement | null>(null);

  const showCompleted = computed({
    get: () => completedVisibility.value[section.value],
    set: (value: boolean) => {
      completedVisibility.value = { ...completedVisibility.value, [section.value]: value };
      storeCompletedVisibility(storage, completedVisibility.value);
    },
  });
  const visible = computed(() =>
    tasksOfSection(tasks.value, section.value, category.value, today.value, tomorrow.value),
  );
  const activeTasks = computed(() => visible.value.filter((task) => task.completed === 0));
  const completedTasks = computed(() => visible.value.filter((task) => task.completed === 1));
  // A pending deletion names its task as the board showed it; a reload or a
  // sync may have replaced or removed that task since. These resolve it
  // against the tasks loaded now.
  function currentTaskOf(deletion: PendingDeletion | null): Task | null {
    return deletion ? (findTask(deletion.task.id) ?? null) : null;
  }
  const scheduledDeletionTask = computed(() => {
    const deletion = pendingDeletion.value;
    if (deletion?.kind !== 'task') return null;
    const task = currentTaskOf(deletion);
    return task?.scheduled_date ? task : null;
  });

  // ---- Writes ----------------------------------------------------------------
  // Each write is bound, when it is queued, to the database that is current
  // then: the edit was made on that space's board and must land there even if
  // the space is switched before the write runs.
  function queueCommand(kind: LocalCommandKind, taskId: string, subtaskId: string | null, payload: unknown): void {
    const target = db.currentDatabase();
    queue.enqueue((time, operationId) =>
      db.insertLocalCommand(kind, taskId, subtaskId, payload, time, operationId, target),
    );
  }

  function findTask(id: string | null): Task | undefined {
    return id === null ? undefined : tasks.value.find((task) => task.id === id);
  }

  // The focus to return to when a dialog closes: the element that had it, if
  // it is still in the page, else the add-task button.
  let deletionFocus: HTMLElement | null = null;
  function activeElement(): HTMLElement | null {
    return (globalThis.document?.activeElement as HTMLElement | null) ?? null;
  }
  function returnFocus(element: HTMLElement | null): void {
    if (element && element.isConnected) element.focus();
    else addTaskButton.value?.focus();
  }
  async function focusAfterRender(target: Ref<HTMLElement | null>): Promise<void> {
    await nextTick();
    target.value?.focus();
  }

  function saveTask(task: Task): void {
    task.updated_at = nowIso();
    queueCommand('update_task', task.id, null, { ...detached(task), subtasks: [] });
  }

  function saveTaskCompletion(task: Task): void {
    task.updated_at = nowIso();
    for (const subtask of task.subtasks) subtask.completed = task.completed;
    queueCommand('update_details', task.id, null, detached(task));
  }

  function nextSortOrder(subtasks: readonly Subtask[]): number {
    return subtasks.length === 0 ? 0 : subtasks.reduce((max, s) => Math.max(max, s.sort_order), -Infinity) + 1;
  }

  function addSubtask(task: Task, event: KeyboardEvent): void {
    if (event.isComposing) return;
    event.preventDefault();
    if (task.completed === 1) return;
    const title = (subtaskInput.value[task.id] ?? '').trim();
    if (!title) return;
    const subtask: Subtask = {
      id: newId(),
      task_id: task.id,
      title,
      completed: 0,
      sort_order: nextSortOrder(task.subtasks),
      created_at: nowIso(),
    };
    task.subtasks.push(subtask);
    task.completed = 0;
    subtaskInput.value[task.id] = '';
    collapsedSubtasks.value.delete(task.id);
    queueCommand('create_subtask', task.id, null, detached(subtask));
  }

  function saveSubtask(task: Task, subtask: Subtask): void {
    task.completed = completedFromSubtasks(task.subtasks);
    queueCommand('update_subtask', subtask.task_id, subtask.id, detached(subtask));
  }

  function focusNewSubtask(task: Task, event: KeyboardEvent): void {
    if (event.isComposing) return;
    event.preventDefault();
    globalThis.document?.getElementById(`new-subtask-${task.id}`)?.focus();
  }

  function toggleSubtasks(taskId: string): void {
    const collapsed = collapsedSubtasks.value;
    if (collapsed.has(taskId)) collapsed.delete(taskId);
    else collapsed.add(taskId);
  }

  function openDatePicker(event: Event): void {
    const input = (event.currentTarget ?? event.target) as (HTMLInputElement & { showPicker?: () => void }) | null;
    try {
      input?.showPicker?.();
    } catch {
      // Not every input can show a picker at every moment (it needs a user
      // gesture); the field stays usable by typing.
    }
  }

  // ---- Deletion ----------------------------------------------------------------
  function askDeletion(deletion: PendingDeletion): void {
    deletionFocus = activeElement();
    pendingDeletion.value = deletion;
    void focusAfterRender(cancelDeleteButton);
  }

  function closeDeletion(): void {
    pendingDeletion.value = null;
    returnFocus(deletionFocus);
    deletionFocus = null;
  }

  // A confirmation whose task or subtask has disappeared meanwhile writes
  // nothing: the deletion would only fail in the database and stop the queue.
  function confirmDeletion(): void {
    const deletion = pendingDeletion.value;
    if (!deletion) return;
    const task = currentTaskOf(deletion);
    if (task && deletion.kind === 'task') {
      tasks.value = tasks.value.filter((item) => item.id !== task.id);
      queueCommand('delete_task', task.id, null, null);
    } else if (task && deletion.kind === 'subtask') {
      const index = task.subtasks.findIndex((subtask) => subtask.id === deletion.child.id);
      if (index >= 0) {
        task.subtasks.splice(index, 1);
        // A task that loses its last subtask keeps its completion, as the
        // schema does.
        if (task.subtasks.length > 0) task.completed = completedFromSubtasks(task.subtasks);
        queueCommand('delete_subtask', task.id, deletion.child.id, null);
      }
    }
    closeDeletion();
  }

  function returnTaskToPool(): void {
    const task = scheduledDeletionTask.value;
    if (!task) return;
    task.scheduled_date = null;
    saveTask(task);
    closeDeletion();
  }

  // ---- Reordering ----------------------------------------------------------------
  function setTaskDropTarget(taskId: string | null): void {
    const dragged = findTask(draggedTaskId.value);
    const target = findTask(taskId);
    taskDropTargetId.value =
      dragged && target && dragged.id !== target.id && dragged.completed === target.completed ? taskId : null;
  }

  function reorderTask(targetId: string, before: boolean): void {
    const draggedId = draggedTaskId.value;
    draggedTaskId.value = null;
    taskDropTargetId.value = null;
    if (!draggedId || draggedId === targetId) return;
    const dragged = findTask(draggedId);
    const target = findTask(targetId);
    if (!dragged || !target || dragged.completed !== target.completed) return;
    const group = visible.value.filter((task) => task.completed === dragged.completed).map((task) => task.id);
    const order = moveWithin(group, draggedId, targetId, before);
    if (!order) return;
    const placed = placeGroup(tasks.value, order);
    placed.forEach((task, index) => (task.sort_order = index));
    tasks.value = placed;
    const ids = placed.map((task) => task.id);
    const database = db.currentDatabase();
    queue.enqueue(() => db.updateTaskOrder(ids, database));
  }

  function setSubtaskDropTarget(taskId: string, subtaskId: string | null): void {
    const dragged = draggedSubtaskId.value;
    const key = `${taskId}:${subtaskId}`;
    subtaskDropTargetId.value =
      subtaskId && dragged && dragged.startsWith(`${taskId}:`) && dragged !== key ? key : null;
  }

  function reorderSubtask(task: Task, targetSubtaskId: string, before: boolean): void {
    const key = draggedSubtaskId.value;
    const prefix = `${task.id}:`;
    const draggedId = key && key.startsWith(prefix) ? key.slice(prefix.length) : null;
    draggedSubtaskId.value = null;
    subtaskDropTargetId.value = null;
    if (!draggedId || draggedId === targetSubtaskId) return;
    const order = moveWithin(
      task.subtasks.map((subtask) => subtask.id),
      draggedId,
      targetSubtaskId,
      before,
    );
    if (!order) return;
    const reordered = placeGroup(task.subtasks, order);
    reordered.forEach((subtask, index) => (subtask.sort_order = index));
    task.subtasks.splice(0, task.subtasks.length, ...reordered);
    const database = db.currentDatabase();
    queue.enqueue(() => db.updateSubtaskOrder(task.id, order, database));
  }

  // ---- Space-switch guard ----------------------------------------------------------
  async function beginSpaceSwitch(): Promise<void> {
    if (switchingSpace.value) throw new Error(SPACE_SWITCH_HELD);
    switchingSpace.value = true;
    await queue.flush();
    if (queue.hasPending()) {
      switchingSpace.value = false;
      throw new Error(SPACE_SWITCH_UNSAVED);
    }
  }

  // ---- Composer ----------------------------------------------------------------------
  const creatingTask = ref<Task | null>(null);
  const editingTaskId = ref<string | null>(null);
  const creatingSaving = ref(false);
  const creatingError = ref('');
  // The last save that was tried and not confirmed. While the composed task
  // is unchanged, a new attempt sends exactly this command again, so a save
  // whose reply was lost is not applied twice.
  let pendingAttempt: { key: string; time: Date; operationId: string; task: Task } | null = null;
  // The save in flight, which the exit flow waits for.
  let pendingComposerSave: Promise<void> | null = null;
  // The composed task's JSON text when the composer opened; the exit flow
  // compares against it to find unsaved changes.
  let creatingTaskBaseline: string | null = null;
  let composerFocus: HTMLElement | null = null;

  function openComposer(task: Task, editingId: string | null): void {
    pendingAttempt = null;
    composerFocus = activeElement();
    editingTaskId.value = editingId;
    creatingTask.value = task;
    creatingTaskBaseline = JSON.stringify(task);
    creatingError.value = '';
    void focusAfterRender(newTaskTitle);
  }

  function newTask(): void {
    const stamp = nowIso();
    const sortOrder =
      tasks.value.length === 0 ? 0 : tasks.value.reduce((min, t) => Math.min(min, t.sort_order), Infinity) - 1;
    const scheduled = section.value === 'pool' ? null : section.value === 'today' ? today.value : tomorrow.value;
    openComposer(
      {
        id: newId(),
        title: '',
        body: '',
        category: category.value,
        due_date: null,
        scheduled_date: scheduled,
        important: 0,
        urgent: 0,
        completed: 0,
        sort_order: sortOrder,
        created_at: stamp,
        updated_at: stamp,
        subtasks: [],
      },
      null,
    );
  }

  function editTask(task: Task): void {
    openComposer(detached(task), task.id);
  }

  function closeComposerNow(): void {
    creatingTask.value = null;
    pendingAttempt = null;
    creatingError.value = '';
    returnFocus(composerFocus);
    composerFocus = null;
  }

  async function saveNewTask(): Promise<void> {
    if (!creatingTask.value || creatingSaving.value) return;
    creatingSaving.value = true;
    creatingError.value = '';
    const editingId = editingTaskId.value;
    const copy = detached(creatingTask.value);
    // The key is taken before the copy is stamped, so that an unchanged
    // composed task gives the same key on every attempt.
    const key = JSON.stringify({ editingId, draft: copy });
    if (!pendingAttempt || pendingAttempt.key !== key) {
      const time = now();
      copy.updated_at = time.toISOString();
      if (copy.subtasks.length > 0) copy.completed = completedFromSubtasks(copy.subtasks);
      pendingAttempt = { key, time, operationId: newId(), task: copy };
    }
    const attempt = pendingAttempt;
    const save = (async () => {
      await queue.flush();
      if (queue.hasPending()) throw new Error(OTHER_SAVES_PENDING);
      const kind = editingId === null ? 'create_task' : 'update_details';
      await db.insertLocalCommand(kind, attempt.task.id, null, attempt.task, attempt.time, attempt.operationId);
      const saved = detached(attempt.task);
      if (editingId === null) {
        tasks.value.unshift(saved);
      } else {
        const index = tasks.value.findIndex((task) => task.id === saved.id);
        if (index >= 0) tasks.value[index] = saved;
      }
      closeComposerNow();
    })();
    pendingComposerSave = save;
    try {
      await save;
    } catch (error) {
      creatingError.value = `保存失败：${errorText(error)}。请重试。`;
    } finally {
      creatingSaving.value = false;
      pendingComposerSave = null;
    }
  }

  async function closeComposer(): Promise<void> {
    if (creatingSaving.value) return;
    if (pendingAttempt) {
      // A save was tried and its outcome is not known: show what the
      // database holds before closing.
      creatingSaving.value = true;
      try {
        await queue.flush();
        if (queue.hasPending()) throw new Error(OTHER_SAVES_PENDING);
        tasks.value = await db.loadTasks();
      } catch (error) {
        creatingError.value = `无法确认保存结果：${errorText(error)}。请重试。`;
        return;
      } finally {
        creatingSaving.value = false;
      }
    }
    closeComposerNow();
  }

  function addDraftSubtask(task: Task): void {
    if (editingTaskId.value !== null && task.completed === 1) return;
    const subtask: Subtask = {
      id: newId(),
      task_id: task.id,
      title: '',
      completed: 0,
      sort_order: nextSortOrder(task.subtasks),
      created_at: nowIso(),
    };
    task.subtasks.push(subtask);
    void nextTick(() => {
      const input = globalThis.document?.querySelector<HTMLElement>(`[data-draft-subtask-id="${subtask.id}"]`);
      input?.focus();
      input?.scrollIntoView?.({ block: 'nearest' });
    });
  }

  function nextDraftSubtask(task: Task, subtask: Subtask, event: KeyboardEvent): void {
    if (event.isComposing) return;
    event.preventDefault();
    if (subtask.title.trim()) addDraftSubtask(task);
  }

  function removeDraftSubtask(task: Task, subtask: Subtask): void {
    const index = task.subtasks.findIndex((item) => item.id === subtask.id);
    if (index >= 0) task.subtasks.splice(index, 1);
  }

  const composer: ComposerProgress = {
    saveInFlight: () => pendingComposerSave,
    draftChanged: () => creatingTask.value !== null && JSON.stringify(creatingTask.value) !== creatingTaskBaseline,
  };

  // ---- Exit flow, version news, data management ------------------------------------
  const exitFlow = createExitFlow({ win, listen: listenAny, queue, composer, newTaskTitle });
  // The keys are read now, before the window frame stores its own settings.
  const versionNews = createVersionNews({
    storage,
    version: options.version ?? appConfig.version,
    focusAfterClose: () => addTaskButton.value,
  });

  // ---- Members filled in by the account spaces and sync ----------------------------
  const preparingSpace = ref(false);
  const localOperationRunning = ref(false);
  const spaceBusy = computed(() => preparingSpace.value || switchingSpace.value || localOperationRunning.value);

  const runLocalOperation = createLocalOperationRunner({
    ready: () => ready.value,
    busy: () => spaceBusy.value,
    localOperationRunning,
    localSpaceCurrent: () => db.currentDatabaseUrl() === LOCAL_DATABASE_URL,
    beginSpaceSwitch,
    endSpaceSwitch: () => (switchingSpace.value = false),
  });

  const members = {
    tasks,
    section,
    category,
    today,
    tomorrow,
    ready,
    initialized,
    switchingSpace,
    saveError: queue.saveError,
    pendingCount: queue.pendingCount,
    retry: queue.retry,
    showCompleted,
    visible,
    activeTasks,
    completedTasks,
    collapsedSubtasks,
    subtaskInput,
    openBodyTaskId,
    draggedTaskId,
    taskDropTargetId,
    dropBefore,
    draggedSubtaskId,
    subtaskDropTargetId,
    pendingDeletion,
    scheduledDeletionTask,
    newTaskTitle,
    addTaskButton,
    cancelDeleteButton,

    saveTask,
    saveTaskCompletion,
    addSubtask,
    saveSubtask,
    focusNewSubtask,
    toggleSubtasks,
    shortDueDate: (date: string | null | undefined) => shortDueDate(date, today.value),
    openDatePicker,
    removeTask: (task: Task) => askDeletion({ kind: 'task', task }),
    removeSubtask: (task: Task, subtask: Subtask) => askDeletion({ kind: 'subtask', task, child: subtask }),
    closeDeletion,
    confirmDeletion,
    returnTaskToPool,
    startTaskDrag(taskId: string) {
      draggedTaskId.value = taskId;
      taskDropTargetId.value = null;
    },
    setTaskDropTarget,
    finishTaskDrag() {
      draggedTaskId.value = null;
      taskDropTargetId.value = null;
    },
    reorderTask,
    startSubtaskDrag(taskId: string, subtaskId: string) {
      draggedSubtaskId.value = `${taskId}:${subtaskId}`;
      subtaskDropTargetId.value = null;
    },
    setSubtaskDropTarget,
    finishSubtaskDrag() {
      draggedSubtaskId.value = null;
      subtaskDropTargetId.value = null;
    },
    reorderSubtask,
    beginSpaceSwitch,
    endSpaceSwitch() {
      switchingSpace.value = false;
    },
    replaceTasks(list: Task[]) {
      tasks.value = list;
    },

    creatingTask,
    editingTaskId,
    creatingSaving,
    creatingError,
    newTask,
    editTask,
    saveNewTask,
    closeComposer,
    addDraftSubtask,
    nextDraftSubtask,
    removeDraftSubtask,
    keepFocusInComposer,

    runLocalOperation,
    onLocalSpaceCleared() {
      if (db.currentDatabaseUrl() === LOCAL_DATABASE_URL) tasks.value = [];
    },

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

    token: ref(''),
    userName: ref(''),
    accountId: ref(''),
    accountDatabaseUrl: ref(''),
    accountSpaceActive: ref(false),
    preparingSpace,
    signingOut: ref(false),
    tokenChecked: ref(false),
    localOperationRunning,
    spaceBusy,

    syncing: ref(false),
    manualSyncing: ref(false),
    hasPendingSync: ref(false),
    applyingRemoteChanges: ref(false),
    syncPhase: ref<SyncPhase>('idle'),
    syncStatus: ref(''),
    syncConflicts: ref<SyncConflict[]>([]),
  };
  // The views read and write the members directly: refs unwrap in the
  // reactive object, in scripts and templates alike.
  const state: TaskWorkspaceState = reactive(members);

  // ---- Mount, tick and unmount -------------------------------------------------------
  let tick: ReturnType<typeof setInterval> | null = null;
  let unmounted = false;

  function onTick(): void {
    const time = now();
    today.value = localDateKey(0, time);
    tomorrow.value = localDateKey(1, time);
    if (!ready.value || switchingSpace.value) return;
    // The observation's day and time are those of the moment it is queued,
    // also when it runs later (after midnight, or after a retry).
    const target = db.currentDatabase();
    queue.enqueue((queuedAt) =>
      db.recordObservation(false, localDateKey(0, queuedAt), queuedAt.toISOString(), target),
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
      tasks.value = await db.loadTasks();
      ready.value = true;
    } catch (error) {
      queue.saveError.value = openingFailedMessage(error);
    }
    if (ready.value && !unmounted) versionNews.decideAtStartup(tasks.value.length);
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

  composerInternals.set(state, composer);
  return state;
}
