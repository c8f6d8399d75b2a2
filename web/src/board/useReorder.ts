import { ref } from 'vue';
import { moveWithin, placeGroup } from './boardLogic';
import type { LocalDatabase } from './LocalDatabase';
import type { SaveQueue } from './saveQueue';
import type { BoardView } from './useBoardView';
import type { Task } from './types';

// Reordering by dragging: a task moves within its completion group of the
// visible tasks, a subtask within its task. The new order is renumbered from
// 0 and queued as one order update bound to the database current now.

export interface ReorderOptions {
  board: Pick<BoardView, 'tasks' | 'visible' | 'findTask'>;
  db: LocalDatabase;
  queue: SaveQueue;
}

export function useReorder({ board, db, queue }: ReorderOptions) {
  const { tasks, visible, findTask } = board;
  const draggedTaskId = ref<string | null>(null);
  const taskDropTargetId = ref<string | null>(null);
  const dropBefore = ref(false);
  const draggedSubtaskId = ref<string | null>(null);
  const subtaskDropTargetId = ref<string | null>(null);

  function startTaskDrag(taskId: string): void {
    draggedTaskId.value = taskId;
    taskDropTargetId.value = null;
  }

  function setTaskDropTarget(taskId: string | null): void {
    const dragged = findTask(draggedTaskId.value);
    const target = findTask(taskId);
    taskDropTargetId.value =
      dragged && target && dragged.id !== target.id && dragged.completed === target.completed ? taskId : null;
  }

  function finishTaskDrag(): void {
    draggedTaskId.value = null;
    taskDropTargetId.value = null;
  }

  function reorderTask(targetId: string, before: boolean): void {
    const draggedId = draggedTaskId.value;
    finishTaskDrag();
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
    queue.enqueue(() => db.updateTaskOrder(ids, database), '调整任务顺序');
  }

  function startSubtaskDrag(taskId: string, subtaskId: string): void {
    draggedSubtaskId.value = `${taskId}:${subtaskId}`;
    subtaskDropTargetId.value = null;
  }

  function setSubtaskDropTarget(taskId: string, subtaskId: string | null): void {
    const dragged = draggedSubtaskId.value;
    const key = `${taskId}:${subtaskId}`;
    subtaskDropTargetId.value =
      subtaskId && dragged && dragged.startsWith(`${taskId}:`) && dragged !== key ? key : null;
  }

  function finishSubtaskDrag(): void {
    draggedSubtaskId.value = null;
    subtaskDropTargetId.value = null;
  }

  function reorderSubtask(task: Task, targetSubtaskId: string, before: boolean): void {
    const key = draggedSubtaskId.value;
    const prefix = `${task.id}:`;
    const draggedId = key && key.startsWith(prefix) ? key.slice(prefix.length) : null;
    finishSubtaskDrag();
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
    queue.enqueue(() => db.updateSubtaskOrder(task.id, order, database), `调整「${task.title}」的子任务顺序`);
  }

  return {
    draggedTaskId,
    taskDropTargetId,
    dropBefore,
    draggedSubtaskId,
    subtaskDropTargetId,
    startTaskDrag,
    setTaskDropTarget,
    finishTaskDrag,
    reorderTask,
    startSubtaskDrag,
    setSubtaskDropTarget,
    finishSubtaskDrag,
    reorderSubtask,
  };
}
