import { inject, type InjectionKey } from 'vue';
import type { LocalOperation } from './localOperation';
import type { FailedWrite } from './saveQueue';
import type { ReleaseEntry, Section, Subtask, SyncConflict, Task, TaskCategory } from './types';
import type { PendingDeletion } from './useDeletion';
import type { SyncPhase } from './syncState';

// The one shared state of the task board, as the views see it. The views
// change the in-memory tasks at once and call the operations here, which
// turn each change into a queued write. Members are plain values on a
// reactive object: read and assign them directly (`ws.section = 'pool'`), in
// scripts and templates. `useTaskWorkspace` builds it from one composable per
// concern and provides it to the descendants of `TaskWorkspace`.

const MISSING_WORKSPACE = '缺少任务工作区';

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
  /** While the exit is stuck at a write that keeps failing: that write, shown in a dialog; else null. */
  failedExitWrite: FailedWrite | null;
  /** Writes queued behind the failed one, saved before the window goes either way. */
  writesAfterFailed: number;
  cancelFailedExitButton: HTMLElement | null;
  /** Tries the failed write again and goes on with the exit. */
  retryFailedAndExit(): Promise<void>;
  /** Gives up the failed write (and only it) and goes on with the exit. */
  dropFailedAndExit(): Promise<void>;
  cancelFailedExit(): void;

  // ---- Sign-in and account space (filled in by the account spaces) ----------
  // The access token is not among them: it stays with the code that uses it.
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
