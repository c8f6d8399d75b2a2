import { completedFromSubtasks } from '../../board/boardLogic';
import type { Payload, SyncConflict } from '../../board/types';
import type { ConflictChoices } from '../../sync/taskMerge';
import { COMPLETED, keysOf, SUBTASK_KEYS, subtaskKey, TASK_KEYS, taskKey } from './oracle';

// What a resolution must put in place, worked out from the conflict record,
// the user's choices and the task as it is on the device right before: each
// decided path holds the chosen side ("local" is the task as it is now, so
// edits made while the conflict was open count as the local side); every
// other path keeps the merged value, that is the edit made since the conflict
// was recorded where there is one, else the recorded suggestion; a task
// deleted meanwhile stays deleted. Nothing else of the task may change.

type Sub = Record<string, unknown>;

export interface ExpectedResolution {
  task: Payload | null;
  /** The keys the user decided, with the values they must hold: the resolution's own writes. */
  decided: [string, unknown][];
}

const text = (value: unknown) => (value === undefined ? 'absent' : JSON.stringify(value));
const subtasksOf = (task: Payload | null): Sub[] => (task?.subtasks ?? []) as unknown as Sub[];
const subOf = (task: Payload | null, id: string) => subtasksOf(task).find((s) => s.id === id);
const copy = <T>(value: T): T => (value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T));
/** The fields decided one by one; the completion only counts while the task has no subtasks. */
const FIELDS: readonly string[] = [...TASK_KEYS, COMPLETED];

export function expectResolution(
  conflict: SyncConflict,
  choices: ConflictChoices,
  current: Payload | null,
): ExpectedResolution {
  const { paths, local, remote } = conflict;
  const taskId = conflict.taskId;
  const wholePath =
    !conflict.base || paths.includes('task') ? 'task' : paths.includes('created_at') ? 'created_at' : null;
  if (wholePath) {
    const task = copy(choices[wholePath] === 'local' ? current : remote);
    const decided: [string, unknown][] = [...keysOf(taskId, task)].map(([key, value]) => [key, JSON.parse(value)]);
    // The subtasks the chosen side lacks are gone by this choice.
    const kept = new Set(subtasksOf(task).map((s) => String(s.id)));
    for (const other of [current, local, remote])
      for (const s of subtasksOf(other))
        if (!kept.has(String(s.id))) decided.push([subtaskKey(taskId, String(s.id), 'exists'), false]);
    return { task, decided };
  }
  // Deleted here since the conflict was recorded: the deletion stands, over
  // whatever the cloud changed.
  if (!current) {
    const decided: [string, unknown][] = [[taskKey(taskId, 'exists'), false]];
    for (const other of [local, remote])
      for (const s of subtasksOf(other)) decided.push([subtaskKey(taskId, String(s.id), 'exists'), false]);
    return { task: null, decided };
  }

  const suggested = conflict.suggested;
  const side = (path: string) => (choices[path] === 'local' ? current : remote);
  const task = copy(current) as Record<string, unknown>;
  for (const field of FIELDS) {
    const was = (local as Record<string, unknown> | null)?.[field];
    const now = (current as Record<string, unknown>)[field];
    let value: unknown;
    if (paths.includes(field)) value = (side(field) as Record<string, unknown> | null)?.[field] ?? null;
    else value = text(was) !== text(now) ? now : (suggested as Record<string, unknown> | null)?.[field];
    if (value === undefined) delete task[field];
    else task[field] = copy(value);
  }

  const ids: string[] = [];
  for (const version of [suggested, local, current, remote])
    for (const s of subtasksOf(version)) if (!ids.includes(String(s.id))) ids.push(String(s.id));
  const subtasks: Sub[] = [];
  for (const id of ids) {
    const [l, n, r, s] = [subOf(local, id), subOf(current, id), subOf(remote, id), subOf(suggested, id)];
    const whole = `subtasks.${id}`;
    const fieldPaths = SUBTASK_KEYS.filter((field) => paths.includes(`${whole}.${field}`));
    let e: Sub | undefined;
    if (paths.includes(whole)) {
      e = choices[whole] === 'local' ? n : r;
    } else if (fieldPaths.length > 0) {
      if (!n) {
        // Deleted here since. Keeping this device's values keeps the
        // deletion; taking the cloud's value of a field is a decision for
        // the subtask, which comes back as the recorded merge had it, or as
        // the cloud has it where that merge had left it out (a record made
        // again after the deletion). A side without the subtask gives no value.
        const back = s ?? r;
        if (fieldPaths.some((field) => choices[`${whole}.${field}`] === 'remote') && back) {
          e = copy(back);
          for (const field of fieldPaths) {
            const chosen = choices[`${whole}.${field}`] === 'local' ? l : r;
            if (chosen) e[field] = copy(chosen[field]);
          }
        }
      } else {
        e = copy(n);
        for (const field of SUBTASK_KEYS) {
          if (fieldPaths.includes(field)) e[field] = copy((choices[`${whole}.${field}`] === 'local' ? n : r)?.[field]);
          else e[field] = text(l?.[field]) !== text(n[field]) ? n[field] : (s ?? n)[field];
        }
      }
    } else if (!l !== !n) {
      // Added or deleted here since the conflict was recorded.
      e = n;
    } else if (!l) {
      e = s;
    } else if (!s) {
      // The merge left it out (deleted on the server): it stays only if edited here since.
      e = SUBTASK_KEYS.some((field) => text(l[field]) !== text(n![field])) ? n : undefined;
    } else {
      e = copy(n!);
      for (const field of SUBTASK_KEYS) e[field] = text(l[field]) !== text(n![field]) ? n![field] : s[field];
    }
    if (e) subtasks.push(copy(e));
  }
  task.subtasks = subtasks;
  if (subtasks.length > 0) task.completed = completedFromSubtasks(subtasks as never);

  const decided: [string, unknown][] = [];
  // Where an edit made here since the conflict was recorded meets a change
  // of the cloud on a path not shown, the resolution keeps the edit: a
  // decision of the resolution as well.
  const changed = (a: unknown, b: unknown) => text(a) !== text(b);
  for (const field of subtasks.length === 0 ? FIELDS : TASK_KEYS) {
    const [l, n, s] = [field, field, field].map(
      (f, i) => ([local, current, suggested][i] as Record<string, unknown> | null)?.[f],
    );
    if (!paths.includes(field) && changed(l, n) && changed(l, s) && n !== undefined)
      decided.push([taskKey(taskId, field), n]);
  }
  for (const id of ids) {
    if (paths.some((path) => path === `subtasks.${id}` || path.startsWith(`subtasks.${id}.`))) continue;
    const [l, n, s] = [subOf(local, id), subOf(current, id), subOf(suggested, id)];
    if (!l) continue;
    if (!n) {
      if (!s || SUBTASK_KEYS.some((field) => changed(l[field], s[field])))
        decided.push([subtaskKey(taskId, id, 'exists'), false]);
      continue;
    }
    const edited = SUBTASK_KEYS.filter((field) => changed(l[field], n[field]));
    if (!s && edited.length > 0) {
      // Deleted on the server, edited here since: it stays, whole, as this
      // device has it, and every field of it is the resolution's.
      decided.push([subtaskKey(taskId, id, 'exists'), true]);
      for (const field of SUBTASK_KEYS)
        if (n[field] !== undefined) decided.push([subtaskKey(taskId, id, field), n[field]]);
      continue;
    }
    for (const field of edited)
      if (changed(l[field], s![field])) decided.push([subtaskKey(taskId, id, field), n[field]]);
  }
  for (const path of paths) {
    if (FIELDS.includes(path)) {
      if (task[path] !== undefined) decided.push([taskKey(taskId, path), task[path]]);
      continue;
    }
    const match = /^subtasks\.([^.]+)(?:\.(title|completed|sort_order))?$/.exec(path);
    if (!match) continue;
    const sub = subtasks.find((x) => x.id === match[1]);
    if (!sub) decided.push([subtaskKey(taskId, match[1], 'exists'), false]);
    else if (match[2]) {
      decided.push([subtaskKey(taskId, match[1], 'exists'), true]);
      // A field decided for a subtask deleted here since brings it back
      // whole, as the recorded merge or the cloud has it: every field of it
      // is then the resolution's.
      const returned = !subOf(current, match[1]);
      for (const field of returned ? SUBTASK_KEYS : [match[2]])
        if (sub[field] !== undefined) decided.push([subtaskKey(taskId, match[1], field), sub[field]]);
    } else {
      decided.push([subtaskKey(taskId, match[1], 'exists'), true]);
      for (const field of SUBTASK_KEYS)
        if (sub[field] !== undefined) decided.push([subtaskKey(taskId, match[1], field), sub[field]]);
    }
  }
  return { task: task as Payload, decided };
}

/** The differences between the expected and the written task; sort orders a server dropped are not compared. */
export function resolutionDifferences(expected: ExpectedResolution, actual: Payload | null, legacy: boolean): string[] {
  const want = expected.task as Record<string, unknown> | null;
  const got = actual as Record<string, unknown> | null;
  if (!want || !got)
    return !want === !got ? [] : [`the task is ${got ? 'there' : 'gone'}, expected ${want ? 'there' : 'gone'}`];
  const differences: string[] = [];
  const compare = (what: string, a: unknown, b: unknown, order: boolean) => {
    if (order && (legacy || a === undefined)) return;
    if (text(a) !== text(b)) differences.push(`${what} is ${text(b)}, expected ${text(a)}`);
  };
  for (const field of ['id', 'created_at', ...TASK_KEYS])
    compare(field, want[field], got[field], field === 'sort_order');
  const wantSubs = subtasksOf(want as Payload);
  const gotSubs = subtasksOf(got as Payload);
  compare('completed', want.completed, got.completed, false);
  const ids = new Set([...wantSubs, ...gotSubs].map((s) => String(s.id)));
  for (const id of ids) {
    const [a, b] = [wantSubs.find((s) => s.id === id), gotSubs.find((s) => s.id === id)];
    if (!a || !b) {
      differences.push(`subtask ${id} is ${b ? 'there' : 'gone'}, expected ${a ? 'there' : 'gone'}`);
      continue;
    }
    for (const field of ['created_at', ...SUBTASK_KEYS])
      compare(`subtask ${id} ${field}`, a[field], b[field], field === 'sort_order');
  }
  return differences;
}
