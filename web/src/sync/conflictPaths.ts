import type { ConflictPaths, Payload } from '../board/types';
import { memberOf, subtasksOf } from './payload';

// The paths of a conflict and the fields they name, read here alone: the
// merge writes them, the conflict list names them, and the merge since a
// conflict and its resolution read the versions at them.
//
//   "task"                    the whole task (a deletion against an edit, or no base)
//   "created_at"              the task's creation time (not the same task)
//   "title", "body", …        a merged task field, or "completed" for a task without subtasks
//   "subtasks.{id}"           a subtask as a whole
//   "subtasks.{id}.{field}"   one merged field of a subtask

/** The task fields a merge combines one by one, in the order it reports them. */
export const MERGED_TASK_FIELDS = [
  'title',
  'body',
  'category',
  'due_date',
  'scheduled_date',
  'important',
  'urgent',
  'sort_order',
] as const;
/** The subtask fields a merge combines one by one, in the order it reports them. */
export const MERGED_SUBTASK_FIELDS = ['title', 'completed', 'sort_order'] as const;

const SUBTASK_PREFIX = 'subtasks.';

/** "subtasks.{id}", or "subtasks.{id}.{field}" with a field. */
export function subtaskPath(id: unknown, field?: string): string {
  return field === undefined ? `${SUBTASK_PREFIX}${String(id)}` : `${SUBTASK_PREFIX}${String(id)}.${field}`;
}

/** The subtask a path names and its field (null for the subtask as a whole); null for a path of the task. */
export function subtaskTarget(path: string): { id: string; field: string | null } | null {
  if (!path.startsWith(SUBTASK_PREFIX)) return null;
  const rest = path.slice(SUBTASK_PREFIX.length);
  for (const field of MERGED_SUBTASK_FIELDS) {
    if (rest.endsWith(`.${field}`)) return { id: rest.slice(0, -field.length - 1), field };
  }
  return { id: rest, field: null };
}

/** Whether a path is a sort order, of the task or of a subtask. */
export function isOrderPath(path: string): boolean {
  return path === 'sort_order' || path.endsWith('.sort_order');
}

/** What a version holds at a path: the task itself for "task", a subtask or its field, or a member. */
export function valueAtPath(task: Payload | null, path: string): unknown {
  if (path === 'task') return task;
  if (!task) return undefined;
  const target = subtaskTarget(path);
  if (!target) return memberOf(task, path);
  const subtask = subtasksOf(task).find((candidate) => memberOf(candidate, 'id') === target.id);
  return target.field === null || !subtask ? subtask : memberOf(subtask, target.field);
}

/** Whether two paths reach the same value: the same path, or a subtask as a whole and one of its fields. */
export function pathsOverlap(a: string, b: string): boolean {
  return a === b || a.startsWith(`${b}.`) || b.startsWith(`${a}.`);
}

/**
 * Adds a path to a list. A subtask in conflict as a whole takes in the paths
 * of its fields: the list shows it once, and one choice decides it (two rows
 * for one subtask could be answered both ways, and the later one would undo
 * the other).
 */
export function addPath(paths: ConflictPaths, path: string): void {
  if (paths.some((shown) => shown === path || path.startsWith(`${shown}.`))) return;
  for (let i = paths.length - 1; i >= 0; i -= 1) if (paths[i].startsWith(`${path}.`)) paths.splice(i, 1);
  paths.push(path);
}
