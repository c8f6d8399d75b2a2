import type { Payload } from '../board/types';
import { subtaskPath, subtaskTarget, valueAtPath } from './conflictPaths';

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

export function conflictPathLabel(path: string): string {
  const subtask = subtaskTarget(path);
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
  // A subtask as a whole reads as its title.
  const subtask = subtaskTarget(path);
  return display(valueAtPath(side, subtask?.field === null ? subtaskPath(subtask.id, 'title') : path));
}

export function conflictTitle(local: Payload | null, remote: Payload | null): string {
  return local?.title || remote?.title || '已删除的任务';
}
