import type { TaskCategory } from './types';

/**
 * The board's categories in display order: the stored value and its label.
 * The editor offers all four; the category tabs offer "全部" followed by the
 * last three.
 */
export const taskCategories: ReadonlyArray<readonly [TaskCategory | null, string]> = [
  [null, '未分类'],
  ['work', '工作'],
  ['life', '生活'],
  ['study', '学习'],
];
