import type { Payload } from './payload';
import { resolvedTaskOf } from './resolveConflict';
import type { SyncConflict } from './syncStore';
import type { ConflictChoices, ConflictSide } from './taskMerge';

// How the conflict list names a path and shows one side's value of it.

const PATH_LABELS: Record<string, string> = {
  task: '任务删除或修改',
  title: '标题',
  body: '正文',
  category: '分类',
  due_date: '截止日期',
  scheduled_date: '安排日期',
  important: '重要标记',
  urgent: '紧急标记',
  completed: '完成状态',
  sort_order: '排序',
  created_at: '创建信息',
};

const SUBTASK_FIELDS = ['title', 'completed', 'sort_order'];

function splitSubtaskPath(path: string): { id: string; field: string | null } | null {
  if (!path.startsWith('subtasks.')) return null;
  const rest = path.slice('subtasks.'.length);
  const field = SUBTASK_FIELDS.find((name) => rest.endsWith(`.${name}`));
  return field ? { id: rest.slice(0, -field.length - 1), field } : { id: rest, field: null };
}

export function conflictPathLabel(path: string): string {
  const subtask = splitSubtaskPath(path);
  if (subtask)
    return subtask.field === null ? '子任务删除或修改' : `子任务${PATH_LABELS[subtask.field] ?? subtask.field}`;
  return PATH_LABELS[path] ?? path;
}

function display(value: unknown): string {
  if (value === undefined || value === null || value === '') return '空';
  if (value === 0) return '否 / 未完成';
  if (value === 1) return '是 / 已完成';
  return typeof value === 'string' ? value : JSON.stringify(value);
}

/** One side's value of a path as the list shows it. */
export function conflictValue(side: Payload | null, path: string): string {
  if (path === 'task') return side?.title ? side.title : '已删除';
  const subtask = splitSubtaskPath(path);
  if (subtask) {
    const found = side?.subtasks?.find((candidate) => candidate.id === subtask.id) as
      Record<string, unknown> | undefined;
    return display(found?.[subtask.field ?? 'title']);
  }
  return display(side ? (side as Record<string, unknown>)[path] : undefined);
}

export function conflictTitle(local: Payload | null, remote: Payload | null): string {
  return local?.title || remote?.title || '已删除的任务';
}

/**
 * The task that keeping this device's side, or the server's, on every path
 * puts in place, given the task as it is now. A resolution takes this
 * device's values from the task as it is now, so the list shows those
 * values rather than the ones the conflict recorded.
 */
export function conflictSides(
  conflict: SyncConflict,
  current: Payload | null,
): { local: Payload | null; remote: Payload | null } {
  const every = (side: ConflictSide): ConflictChoices =>
    Object.fromEntries(['task', ...conflict.paths].map((path) => [path, side]));
  try {
    return {
      local: resolvedTaskOf(conflict, every('local'), current),
      remote: resolvedTaskOf(conflict, every('remote'), current),
    };
  } catch {
    // Versions the merge refuses cannot be resolved either; show them as they are.
    return { local: current, remote: conflict.remote };
  }
}
