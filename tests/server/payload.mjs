// Strict checks of the task payloads that devices push. Every task the server
// stores is later written into other devices' databases, which refuse a
// payload outside these rules; a stored bad payload would stop their pulls for
// good, so it is refused here with the path of each fault.
import { UUID, invalid, issue } from './http.mjs';

export const TASK_MEMBERS = [
  'id', 'title', 'body', 'category', 'due_date', 'scheduled_date', 'important', 'urgent',
  'completed', 'sort_order', 'created_at', 'updated_at', 'subtasks',
];
export const SUBTASK_MEMBERS = ['id', 'task_id', 'title', 'completed', 'sort_order', 'created_at'];
const CATEGORIES = [null, 'work', 'life', 'study'];

const isFlag = (value) => value === 0 || value === 1;
const isText = (value) => typeof value === 'string';
const isOptionalText = (value) => value === null || typeof value === 'string';

function memberIssues(object, members, loc, legacyOrdering) {
  const issues = [];
  for (const name of Object.keys(object)) {
    const known = members.includes(name) && !(legacyOrdering && name === 'sort_order');
    if (!known) issues.push(issue('extra_forbidden', [...loc, name], 'Extra inputs are not permitted'));
  }
  for (const name of members) {
    // sort_order may be left out: a device that met an ordering rejection
    // resends its task without it.
    if (name !== 'sort_order' && !Object.hasOwn(object, name)) {
      issues.push(issue('missing', [...loc, name], 'Field required'));
    }
  }
  return issues;
}

function fieldIssues(object, rules, loc) {
  const issues = [];
  for (const [name, test, type] of rules) {
    if (Object.hasOwn(object, name) && !test(object[name])) {
      issues.push(issue(type, [...loc, name], `invalid value for ${name}`));
    }
  }
  return issues;
}

const TASK_RULES = [
  ['title', isText, 'string_type'],
  ['body', isText, 'string_type'],
  ['category', (v) => CATEGORIES.includes(v), 'enum'],
  ['due_date', isOptionalText, 'string_type'],
  ['scheduled_date', isOptionalText, 'string_type'],
  ['important', isFlag, 'flag'],
  ['urgent', isFlag, 'flag'],
  ['completed', isFlag, 'flag'],
  ['sort_order', Number.isSafeInteger, 'int_type'],
  ['created_at', isText, 'string_type'],
  ['updated_at', isText, 'string_type'],
  ['subtasks', Array.isArray, 'list_type'],
];

function subtaskIssues(subtask, taskId, loc, legacyOrdering) {
  if (subtask === null || typeof subtask !== 'object' || Array.isArray(subtask)) {
    return [issue('model_type', loc, 'subtask must be an object')];
  }
  return [
    ...memberIssues(subtask, SUBTASK_MEMBERS, loc, legacyOrdering),
    ...fieldIssues(subtask, [
      ['id', (v) => isText(v) && UUID.test(v), 'uuid'],
      ['task_id', (v) => v === taskId, 'task_id_mismatch'],
      ['title', isText, 'string_type'],
      ['completed', isFlag, 'flag'],
      ['sort_order', Number.isSafeInteger, 'int_type'],
      ['created_at', isText, 'string_type'],
    ], loc),
  ];
}

/**
 * Refuses (422) a pushed task that is not a TaskPayload of the task taskId.
 * With legacyOrdering every sort_order member counts as unknown.
 */
export function checkTaskPayload(task, taskId, { legacyOrdering = false } = {}) {
  const loc = ['body', 'task'];
  if (task === null) return;
  if (typeof task !== 'object' || Array.isArray(task)) {
    throw invalid([issue('model_type', loc, 'task must be an object or null')]);
  }
  const issues = [
    ...memberIssues(task, TASK_MEMBERS, loc, legacyOrdering),
    ...fieldIssues(task, TASK_RULES, loc),
  ];
  if (Object.hasOwn(task, 'id') && task.id !== taskId) {
    issues.push(issue('task_id_mismatch', [...loc, 'id'], 'id must equal the task id of the path'));
  }
  if (Array.isArray(task.subtasks)) {
    const seen = new Set();
    task.subtasks.forEach((subtask, i) => {
      const at = [...loc, 'subtasks', i];
      issues.push(...subtaskIssues(subtask, taskId, at, legacyOrdering));
      if (subtask && typeof subtask === 'object' && seen.has(subtask.id)) {
        issues.push(issue('duplicate', [...at, 'id'], 'subtask ids must be unique'));
      }
      seen.add(subtask?.id);
    });
  }
  if (issues.length > 0) throw invalid(issues);
}
