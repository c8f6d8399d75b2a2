import type { Flag, Task } from './types';

// The four quadrants of the board's quadrant view, formed by the marks
// important and urgent, and the board-wide choice between list and
// quadrants. The rules live here so that the list view only draws them.

export type QuadrantIndex = 0 | 1 | 2 | 3;

export interface Quadrant {
  index: QuadrantIndex;
  heading: string;
  important: Flag;
  urgent: Flag;
  accent: string;
}

export const QUADRANTS: readonly Quadrant[] = [
  { index: 0, heading: '重要且紧急', important: 1, urgent: 1, accent: '#d08a75' },
  { index: 1, heading: '重要不紧急', important: 1, urgent: 0, accent: '#569d8c' },
  { index: 2, heading: '紧急不重要', important: 0, urgent: 1, accent: '#b89451' },
  { index: 3, heading: '不重要不紧急', important: 0, urgent: 0, accent: '#819bab' },
];

type Marks = Pick<Task, 'important' | 'urgent'>;

/** A mark counts as set when its value is neither 0 nor empty. */
function isSet(value: unknown): boolean {
  return Boolean(value);
}

/** The quadrant a task's marks put it in: 0 both, 1 important only, 2 urgent only, 3 neither. */
export function quadrantIndexOf(task: Marks): QuadrantIndex {
  return ((isSet(task.important) ? 0 : 2) + (isSet(task.urgent) ? 0 : 1)) as QuadrantIndex;
}

/** The tasks of each quadrant, in index order, each in the order given. One pass. */
export function groupByQuadrant<T extends Marks>(tasks: readonly T[]): [T[], T[], T[], T[]] {
  const groups: [T[], T[], T[], T[]] = [[], [], [], []];
  for (const task of tasks) groups[quadrantIndexOf(task)].push(task);
  return groups;
}

/**
 * The quadrant that a dragged task would move into at `index`: a quadrant
 * whose marks differ from the task's. Null for the task's own quadrant and
 * for anything that names no quadrant.
 */
export function quadrantReceiving(index: number | null, task: Marks): Quadrant | null {
  if (index === null || !Number.isInteger(index)) return null;
  const quadrant = QUADRANTS[index];
  return quadrant && quadrant.index !== quadrantIndexOf(task) ? quadrant : null;
}

export type TaskView = 'quadrants' | 'list';

export const TASK_VIEW_KEY = 'tavlo.task-view.v1';

/** Only the exact stored text "quadrants" selects the quadrant view; anything else, or no storage, the list. */
export function readTaskView(storage: Storage | undefined): TaskView {
  try {
    return storage?.getItem(TASK_VIEW_KEY) === 'quadrants' ? 'quadrants' : 'list';
  } catch {
    return 'list';
  }
}

/** Stores the choice; a refused write is ignored and the choice lasts until the program ends. */
export function storeTaskView(storage: Storage | undefined, view: TaskView): void {
  try {
    storage?.setItem(TASK_VIEW_KEY, view);
  } catch {
    // The view still switches for this run.
  }
}
