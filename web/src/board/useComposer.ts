import { nextTick, ref, shallowRef, type Ref } from 'vue';
import { errorText } from '../native';
import { focusLater } from '../focusLater';
import { completedFromSubtasks } from './boardLogic';
import { detached } from './commandWriter';
import type { ComposerProgress } from './exitFlow';
import { createFocusReturn } from './focusReturn';
import type { LocalDatabase } from './LocalDatabase';
import type { SaveQueue } from './saveQueue';
import type { BoardView } from './useBoardView';
import { nextSortOrder } from './useListEdits';
import type { Subtask, Task } from './types';

// The composer of new and edited tasks. Unlike a row edit, its save does not
// go through the save queue: it waits until the queue is empty, writes one
// command and reports the outcome in the dialog. A write can fail after the
// database has committed it, so the last attempt's time and operation id are
// kept and sent again while the composed task is unchanged.

const OTHER_SAVES_PENDING = '请先重试保存其他任务的修改';

export interface ComposerOptions {
  board: Pick<BoardView, 'tasks' | 'section' | 'category' | 'today' | 'tomorrow'>;
  db: LocalDatabase;
  queue: SaveQueue;
  now: () => Date;
  newId: () => string;
  addTaskButton: Ref<HTMLElement | null>;
}

export function useComposer({ board, db, queue, now, newId, addTaskButton }: ComposerOptions) {
  const { tasks } = board;
  const creatingTask = ref<Task | null>(null);
  const editingTaskId = ref<string | null>(null);
  const creatingSaving = ref(false);
  const creatingError = ref('');
  const newTaskTitle = shallowRef<HTMLElement | null>(null);
  const focus = createFocusReturn(addTaskButton);
  // The last save that was tried and not confirmed. While the composed task
  // is unchanged, a new attempt sends exactly this command again, so a save
  // whose reply was lost is not applied twice.
  let pendingAttempt: { key: string; time: Date; operationId: string; task: Task } | null = null;
  // The save in flight, which the exit flow waits for.
  let saveInFlight: Promise<void> | null = null;
  // The composed task's JSON text when the composer opened; the exit flow
  // compares against it to find unsaved changes.
  let baseline: string | null = null;

  function openComposer(task: Task, editingId: string | null): void {
    pendingAttempt = null;
    focus.remember();
    editingTaskId.value = editingId;
    creatingTask.value = task;
    baseline = JSON.stringify(task);
    creatingError.value = '';
    void focusLater(newTaskTitle);
  }

  function newTask(): void {
    const stamp = now().toISOString();
    const section = board.section.value;
    const sortOrder =
      tasks.value.length === 0 ? 0 : tasks.value.reduce((min, t) => Math.min(min, t.sort_order), Infinity) - 1;
    const scheduled = section === 'pool' ? null : section === 'today' ? board.today.value : board.tomorrow.value;
    openComposer(
      {
        id: newId(),
        title: '',
        body: '',
        category: board.category.value,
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
    focus.restore();
  }

  function attemptFor(editingId: string | null, draft: Task) {
    const copy = detached(draft);
    // The key is taken before the copy is stamped, so that an unchanged
    // composed task gives the same key on every attempt.
    const key = JSON.stringify({ editingId, draft: copy });
    if (!pendingAttempt || pendingAttempt.key !== key) {
      const time = now();
      copy.updated_at = time.toISOString();
      if (copy.subtasks.length > 0) copy.completed = completedFromSubtasks(copy.subtasks);
      pendingAttempt = { key, time, operationId: newId(), task: copy };
    }
    return pendingAttempt;
  }

  async function writeAttempt(editingId: string | null, attempt: NonNullable<typeof pendingAttempt>): Promise<void> {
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
  }

  async function saveNewTask(): Promise<void> {
    if (!creatingTask.value || creatingSaving.value) return;
    creatingSaving.value = true;
    creatingError.value = '';
    const editingId = editingTaskId.value;
    const save = writeAttempt(editingId, attemptFor(editingId, creatingTask.value));
    saveInFlight = save;
    try {
      await save;
    } catch (error) {
      creatingError.value = `保存失败：${errorText(error)}。请重试。`;
    } finally {
      creatingSaving.value = false;
      saveInFlight = null;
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
      created_at: now().toISOString(),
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

  /** What the exit flow reads of the composer; kept out of the shared state. */
  const progress: ComposerProgress = {
    saveInFlight: () => saveInFlight,
    draftChanged: () => creatingTask.value !== null && JSON.stringify(creatingTask.value) !== baseline,
  };

  return {
    members: {
      creatingTask,
      editingTaskId,
      creatingSaving,
      creatingError,
      newTaskTitle,
      newTask,
      editTask,
      saveNewTask,
      closeComposer,
      addDraftSubtask,
      nextDraftSubtask,
      removeDraftSubtask,
    },
    progress,
  };
}
