import { computed, ref, shallowRef, type Ref } from 'vue';
import { completedFromSubtasks } from './boardLogic';
import type { QueueCommand } from './commandWriter';
import { focusLater } from '../focusLater';
import { createFocusReturn } from './focusReturn';
import type { BoardView } from './useBoardView';
import type { Subtask, Task } from './types';

// Every deletion of the board waits for a confirmation in the delete dialog.

export type PendingDeletion = { kind: 'task'; task: Task } | { kind: 'subtask'; task: Task; child: Subtask };

export interface DeletionOptions {
  board: Pick<BoardView, 'tasks' | 'findTask'>;
  queueCommand: QueueCommand;
  /** Unschedules a task the way a row edit does. */
  saveTask: (task: Task) => void;
  addTaskButton: Ref<HTMLElement | null>;
}

export function useDeletion({ board, queueCommand, saveTask, addTaskButton }: DeletionOptions) {
  const { tasks, findTask } = board;
  const pendingDeletion = ref<PendingDeletion | null>(null);
  const cancelDeleteButton = shallowRef<HTMLElement | null>(null);
  const focus = createFocusReturn(addTaskButton);

  // A pending deletion names its task as the board showed it; a reload or a
  // sync may have replaced or removed that task since. This resolves it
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

  function askDeletion(deletion: PendingDeletion): void {
    focus.remember();
    pendingDeletion.value = deletion;
    void focusLater(cancelDeleteButton);
  }

  function closeDeletion(): void {
    pendingDeletion.value = null;
    focus.restore();
  }

  // A confirmation whose task or subtask has disappeared meanwhile writes
  // nothing: the deletion would only fail in the database and stop the queue.
  function confirmDeletion(): void {
    const deletion = pendingDeletion.value;
    if (!deletion) return;
    const task = currentTaskOf(deletion);
    if (task && deletion.kind === 'task') {
      tasks.value = tasks.value.filter((item) => item.id !== task.id);
      queueCommand('delete_task', task.id, null, null, task.title);
    } else if (task && deletion.kind === 'subtask') {
      const index = task.subtasks.findIndex((subtask) => subtask.id === deletion.child.id);
      if (index >= 0) {
        task.subtasks.splice(index, 1);
        // A task that loses its last subtask keeps its completion, as the
        // schema does.
        if (task.subtasks.length > 0) task.completed = completedFromSubtasks(task.subtasks);
        queueCommand('delete_subtask', task.id, deletion.child.id, null, deletion.child.title);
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

  return {
    pendingDeletion,
    scheduledDeletionTask,
    cancelDeleteButton,
    removeTask: (task: Task) => askDeletion({ kind: 'task', task }),
    removeSubtask: (task: Task, subtask: Subtask) => askDeletion({ kind: 'subtask', task, child: subtask }),
    closeDeletion,
    confirmDeletion,
    returnTaskToPool,
  };
}
