import { ref } from 'vue';
import { completedFromSubtasks, shortDueDate } from './boardLogic';
import { detached, type QueueCommand } from './commandWriter';
import type { BoardView } from './useBoardView';
import type { Subtask, Task } from './types';

// The edits made from the task rows. The views change a task or subtask in
// place and call these, which stamp it and queue the matching command.

export function nextSortOrder(subtasks: readonly Subtask[]): number {
  return subtasks.length === 0 ? 0 : subtasks.reduce((max, s) => Math.max(max, s.sort_order), -Infinity) + 1;
}

export interface ListEditOptions {
  board: Pick<BoardView, 'today'>;
  queueCommand: QueueCommand;
  now: () => Date;
  newId: () => string;
}

export function useListEdits({ board, queueCommand, now, newId }: ListEditOptions) {
  const collapsedSubtasks = ref(new Set<string>());
  const subtaskInput = ref<Record<string, string>>({});
  const openBodyTaskId = ref<string | null>(null);
  const nowIso = () => now().toISOString();

  function saveTask(task: Task): void {
    task.updated_at = nowIso();
    queueCommand('update_task', task.id, null, { ...detached(task), subtasks: [] }, task.title);
  }

  function saveTaskCompletion(task: Task): void {
    task.updated_at = nowIso();
    for (const subtask of task.subtasks) subtask.completed = task.completed;
    queueCommand('update_details', task.id, null, detached(task), task.title);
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
    queueCommand('create_subtask', task.id, null, detached(subtask), title);
  }

  function saveSubtask(task: Task, subtask: Subtask): void {
    task.completed = completedFromSubtasks(task.subtasks);
    queueCommand('update_subtask', subtask.task_id, subtask.id, detached(subtask), subtask.title);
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

  return {
    collapsedSubtasks,
    subtaskInput,
    openBodyTaskId,
    saveTask,
    saveTaskCompletion,
    addSubtask,
    saveSubtask,
    focusNewSubtask,
    toggleSubtasks,
    shortDueDate: (date: string | null | undefined) => shortDueDate(date, board.today.value),
    openDatePicker,
  };
}
