import type { Flag, Section, Subtask, Task, TaskCategory } from './types';

// The board's rules that do not depend on a view: which tasks a section
// shows, completion from subtasks, the short due date, moving an item within
// its group, putting one task read from the file back in its place, and the
// completed groups' visibility preference.

/**
 * The tasks of a section and category, in the order of `tasks`: the pool
 * holds every task whatever its date, today and tomorrow the tasks scheduled
 * for exactly that day. A null category means all categories.
 */
export function tasksOfSection<T extends Pick<Task, 'category' | 'scheduled_date'>>(
  tasks: readonly T[],
  section: Section,
  category: TaskCategory | null,
  today: string,
  tomorrow: string,
): T[] {
  const day = section === 'today' ? today : section === 'tomorrow' ? tomorrow : null;
  return tasks.filter(
    (task) => (category === null || task.category === category) && (day === null || task.scheduled_date === day),
  );
}

/** 1 when every subtask is completed (also for none), else 0. */
export function completedFromSubtasks(subtasks: readonly Pick<Subtask, 'completed'>[]): Flag {
  return subtasks.every((subtask) => subtask.completed === 1) ? 1 : 0;
}

/**
 * A due date as the task row shows it: "截止" without a date, month/day in the
 * current year, year/month/day otherwise, each part as written in the key.
 */
export function shortDueDate(date: string | null | undefined, today: string): string {
  if (!date) return '截止';
  const [year, month, day] = date.split('-');
  return year === today.slice(0, 4) ? `${month}/${day}` : `${year}/${month}/${day}`;
}

/**
 * The order of `ids` after moving `dragged` before or after `target`, or null
 * when nothing moves (either is missing, they are the same, or the item would
 * land where it is).
 */
export function moveWithin(ids: readonly string[], dragged: string, target: string, before: boolean): string[] | null {
  if (dragged === target) return null;
  const oldIndex = ids.indexOf(dragged);
  if (oldIndex < 0) return null;
  const rest = ids.filter((id) => id !== dragged);
  const targetIndex = rest.indexOf(target);
  if (targetIndex < 0) return null;
  const insertAt = before ? targetIndex : targetIndex + 1;
  if (insertAt === oldIndex) return null;
  rest.splice(insertAt, 0, dragged);
  return rest;
}

/**
 * Writes a group's new order back into the whole list: the places that the
 * group's items hold keep their positions and receive the group's items in the
 * new order; every other item stays where it is.
 */
export function placeGroup<T extends { id: string }>(all: readonly T[], groupOrder: readonly string[]): T[] {
  const inGroup = new Set(groupOrder);
  const byId = new Map(all.map((item) => [item.id, item]));
  let next = 0;
  return all.map((item) => (inGroup.has(item.id) ? byId.get(groupOrder[next++])! : item));
}

// The order in which the file's tasks are loaded: sort order, newest first,
// then id.
function loadOrder(a: Pick<Task, 'sort_order' | 'created_at' | 'id'>, b: typeof a): number {
  if (a.sort_order !== b.sort_order) return a.sort_order - b.sort_order;
  if (a.created_at !== b.created_at) return a.created_at < b.created_at ? 1 : -1;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

/**
 * Puts the task as it was just read from the file into the board's list in
 * place of its older copy: removed when the file no longer has it, else
 * changed in place (views holding the object see the new values) and moved
 * to where the load order puts it among the others.
 */
export function putLoadedTask(tasks: Task[], taskId: string, loaded: Task | null): void {
  const index = tasks.findIndex((task) => task.id === taskId);
  let row: Task | null = null;
  if (index >= 0) [row] = tasks.splice(index, 1);
  if (!loaded) return;
  if (row) Object.assign(row, loaded);
  else row = loaded;
  const at = tasks.findIndex((task) => loadOrder(row, task) < 0);
  tasks.splice(at < 0 ? tasks.length : at, 0, row);
}

export interface CompletedVisibility {
  today: boolean;
  tomorrow: boolean;
  pool: boolean;
}

export const COMPLETED_VISIBILITY_KEY = 'tavlo.completed-visibility.v1';

const DEFAULT_VISIBILITY: CompletedVisibility = { today: true, tomorrow: false, pool: false };

/** The stored preference; members that are not booleans, and any storage or parse error, leave the defaults. */
export function readCompletedVisibility(storage: Storage | undefined): CompletedVisibility {
  const result = { ...DEFAULT_VISIBILITY };
  try {
    const stored: unknown = JSON.parse(storage?.getItem(COMPLETED_VISIBILITY_KEY) ?? '{}');
    if (stored && typeof stored === 'object') {
      for (const section of ['today', 'tomorrow', 'pool'] as const) {
        const value = (stored as Record<string, unknown>)[section];
        if (typeof value === 'boolean') result[section] = value;
      }
    }
  } catch {
    // A broken or unreadable record leaves the defaults.
  }
  return result;
}

export function storeCompletedVisibility(storage: Storage | undefined, visibility: CompletedVisibility): void {
  try {
    storage?.setItem(COMPLETED_VISIBILITY_KEY, JSON.stringify(visibility));
  } catch {
    // The preference is a convenience; a full or refused storage loses it.
  }
}
