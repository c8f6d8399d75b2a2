import { copyJson, hasMember, setMember, type Member, type Payload } from './payload';

// The three-way merge of one task: the base (the version last agreed with the
// server), this device's version and the server's, each a task payload or
// null for a deleted task. Fields and subtasks are combined one by one; what
// both sides changed differently becomes a conflict path for the user. Pure:
// it reads nothing but its arguments and returns copies.

export const MISSING_BASE = '缺少任务共同版本';
export const TASK_ID_MISMATCH = '任务编号与共同版本不一致';
export const SUBTASK_ID_INVALID = '子任务编号或归属无效';
export const unchosenPathMessage = (path: string) => `尚未选择冲突处理方式：${path}`;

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
export const MERGED_SUBTASK_FIELDS = ['title', 'completed', 'sort_order'] as const;

/** Conflicting paths in the order the merge found them. */
export type ConflictPaths = string[];

export type ConflictSide = 'local' | 'remote';
export type ConflictChoices = Record<string, ConflictSide | undefined>;

export type MergeResult =
  | { kind: 'merged'; task: Payload | null }
  | {
      kind: 'conflict';
      paths: ConflictPaths;
      base: Payload | null;
      local: Payload | null;
      remote: Payload | null;
      suggested?: Payload;
    };

/** What a conflict keeps: the three versions, the paths and the suggestion (null when it has none). */
export interface ConflictRecord {
  paths: ConflictPaths;
  base: Payload | null;
  local: Payload | null;
  remote: Payload | null;
  suggested: Payload | null;
}

type Subtask = Record<string, unknown>;

function member(object: object | null | undefined, key: string): Member {
  return hasMember(object, key) ? (object as Record<string, unknown>)[key] : undefined;
}

/**
 * Equality of two member values: both absent, both null, or the same number
 * or string; values of different kinds never match (absent is not null, 0 is
 * not "0").
 */
export function valuesEqual(a: Member, b: Member): boolean {
  if (a === undefined || b === undefined) return a === b;
  if (a === null || b === null) return a === b;
  if (typeof a !== typeof b) return false;
  if (typeof a === 'object') return JSON.stringify(a) === JSON.stringify(b);
  return a === b;
}

function isOrderPath(path: string): boolean {
  return path === 'sort_order' || path.endsWith('.sort_order');
}

/** Merges one value; a path both sides changed differently is recorded and keeps the base value. */
function mergeField(path: string, base: Member, local: Member, remote: Member, paths: ConflictPaths): Member {
  // A server without ordering sends no sort orders: the local order stays.
  if (isOrderPath(path) && remote === undefined) return local;
  if (valuesEqual(local, remote)) return local;
  if (valuesEqual(local, base)) return remote;
  if (valuesEqual(remote, base)) return local;
  paths.push(path);
  return base;
}

function subtasksOf(task: Payload | null): Subtask[] {
  const list = task ? member(task, 'subtasks') : undefined;
  return Array.isArray(list) ? (list as Subtask[]) : [];
}

function subtasksEqual(a: Subtask, b: Subtask): boolean {
  return (
    valuesEqual(member(a, 'id'), member(b, 'id')) &&
    valuesEqual(member(a, 'task_id'), member(b, 'task_id')) &&
    valuesEqual(member(a, 'created_at'), member(b, 'created_at')) &&
    MERGED_SUBTASK_FIELDS.every((field) => valuesEqual(member(a, field), member(b, field)))
  );
}

/** Whether a surviving side still is the base (its `updated_at` aside). */
function unchanged(base: Payload, other: Payload): boolean {
  if (
    !['id', 'created_at', 'completed', ...MERGED_TASK_FIELDS].every((key) =>
      valuesEqual(member(base, key), member(other, key)),
    )
  ) {
    return false;
  }
  const baseSubtasks = subtasksOf(base);
  const otherSubtasks = subtasksOf(other);
  if (baseSubtasks.length !== otherSubtasks.length) return false;
  const byId = new Map(otherSubtasks.map((subtask) => [member(subtask, 'id'), subtask]));
  return baseSubtasks.every((subtask) => {
    const match = byId.get(member(subtask, 'id'));
    return match !== undefined && subtasksEqual(subtask, match);
  });
}

function checkPayload(task: Payload | null, taskId: Member): void {
  if (!task) return;
  if (!valuesEqual(member(task, 'id'), taskId)) throw new Error(TASK_ID_MISMATCH);
  const seen = new Set<unknown>();
  for (const subtask of subtasksOf(task)) {
    const id = member(subtask, 'id');
    if (!valuesEqual(member(subtask, 'task_id'), taskId) || seen.has(id)) throw new Error(SUBTASK_ID_INVALID);
    seen.add(id);
  }
}

function before(a: Member, b: Member): number {
  // Values that are neither less nor greater (both absent, or of different
  // kinds) tie, and the next key decides.
  if ((a as number) < (b as number)) return -1;
  if ((a as number) > (b as number)) return 1;
  return 0;
}

/** Orders subtasks as the schema does: sort order, then creation time, then id. */
export function sortSubtasks(subtasks: Subtask[]): Subtask[] {
  return subtasks.sort(
    (a, b) =>
      before(member(a, 'sort_order'), member(b, 'sort_order')) ||
      before(member(a, 'created_at'), member(b, 'created_at')) ||
      before(member(a, 'id'), member(b, 'id')),
  );
}

function completedOf(subtasks: Subtask[]): number {
  return subtasks.every((subtask) => member(subtask, 'completed') === 1) ? 1 : 0;
}

function byId(subtasks: Subtask[]): Map<unknown, Subtask> {
  return new Map(subtasks.map((subtask) => [member(subtask, 'id'), subtask]));
}

function mergeSubtasks(base: Payload, local: Payload, remote: Payload, paths: ConflictPaths): Subtask[] {
  const baseById = byId(subtasksOf(base));
  const localById = byId(subtasksOf(local));
  const remoteById = byId(subtasksOf(remote));
  const ids = [...new Set([...baseById.keys(), ...localById.keys(), ...remoteById.keys()])];
  const merged: Subtask[] = [];
  for (const id of ids) {
    const b = baseById.get(id);
    const l = localById.get(id);
    const r = remoteById.get(id);
    const wholePath = `subtasks.${String(id)}`;
    if (!b) {
      if (l && r && !subtasksEqual(l, r)) paths.push(wholePath);
      else merged.push(copyJson((l ?? r) as Subtask));
    } else if (!l || !r) {
      const survivor = l ?? r;
      if (survivor && !subtasksEqual(survivor, b)) paths.push(wholePath);
    } else if (
      !valuesEqual(member(l, 'created_at'), member(b, 'created_at')) ||
      !valuesEqual(member(r, 'created_at'), member(b, 'created_at'))
    ) {
      paths.push(wholePath);
    } else {
      const subtask = copyJson(r);
      for (const field of MERGED_SUBTASK_FIELDS) {
        const value = mergeField(`${wholePath}.${field}`, member(b, field), member(l, field), member(r, field), paths);
        setMember(subtask, field, value);
      }
      merged.push(subtask);
    }
  }
  return sortSubtasks(merged);
}

/** Merges the three versions of one task; the base must be present. */
export function mergeTask(
  base: Payload | null | undefined,
  local: Payload | null,
  remote: Payload | null,
): MergeResult {
  if (!base) throw new Error(MISSING_BASE);
  const taskId = member(base, 'id');
  checkPayload(base, taskId);
  checkPayload(local, taskId);
  checkPayload(remote, taskId);

  const conflict = (paths: ConflictPaths, suggested?: Payload): MergeResult => {
    const result: MergeResult = {
      kind: 'conflict',
      paths,
      base: copyJson(base),
      local: copyJson(local),
      remote: copyJson(remote),
    };
    if (suggested) result.suggested = suggested;
    return result;
  };

  if (!local && !remote) return { kind: 'merged', task: null };
  if (!local || !remote) {
    const survivor = (local ?? remote) as Payload;
    return unchanged(base, survivor) ? { kind: 'merged', task: null } : conflict(['task']);
  }
  const created = member(base, 'created_at');
  if (!valuesEqual(created, member(local, 'created_at')) || !valuesEqual(created, member(remote, 'created_at'))) {
    return conflict(['created_at']);
  }

  const paths: ConflictPaths = [];
  const merged = copyJson(remote) as Record<string, unknown>;
  for (const field of MERGED_TASK_FIELDS) {
    setMember(
      merged,
      field,
      mergeField(field, member(base, field), member(local, field), member(remote, field), paths),
    );
  }
  const subtasks = mergeSubtasks(base, local, remote, paths);
  merged.subtasks = subtasks;
  merged.completed =
    subtasks.length > 0
      ? completedOf(subtasks)
      : mergeField(
          'completed',
          member(base, 'completed'),
          member(local, 'completed'),
          member(remote, 'completed'),
          paths,
        );
  if (merged.completed === undefined) delete merged.completed;

  return paths.length > 0 ? conflict(paths, merged as Payload) : { kind: 'merged', task: merged as Payload };
}

const SUBTASK_PREFIX = 'subtasks.';

/** Splits "subtasks.{id}" and "subtasks.{id}.{field}"; null for a task path. */
function subtaskPath(path: string): { id: string; field: string | null } | null {
  if (!path.startsWith(SUBTASK_PREFIX)) return null;
  const rest = path.slice(SUBTASK_PREFIX.length);
  for (const field of MERGED_SUBTASK_FIELDS) {
    if (rest.endsWith(`.${field}`)) return { id: rest.slice(0, -field.length - 1), field };
  }
  return { id: rest, field: null };
}

/** What a version holds at a conflict path: the task itself for "task", a subtask or its field, or a member. */
export function valueAtPath(task: Payload | null, path: string): unknown {
  if (path === 'task' || !task) return path === 'task' ? task : undefined;
  const target = subtaskPath(path);
  if (!target) return member(task, path);
  const subtask = subtasksOf(task).find((candidate) => member(candidate, 'id') === target.id);
  return target.field === null || !subtask ? subtask : member(subtask, target.field);
}

/** The resolved task of a conflict and the user's choices: a payload, or null for a chosen deletion. */
export function applyConflictChoices(conflict: ConflictRecord, choices: ConflictChoices): Payload | null {
  if (conflict.paths.includes('task') || !conflict.suggested) {
    const wholePath = conflict.paths.includes('created_at') && !conflict.paths.includes('task') ? 'created_at' : 'task';
    return copyJson(choices[wholePath] === 'local' ? conflict.local : conflict.remote);
  }
  const result = copyJson(conflict.suggested) as Record<string, unknown>;
  let subtasks = subtasksOf(result as Payload);
  for (const path of conflict.paths) {
    const choice = choices[path];
    if (choice !== 'local' && choice !== 'remote') throw new Error(unchosenPathMessage(path));
    const side = choice === 'local' ? conflict.local : conflict.remote;
    const target = subtaskPath(path);
    if (target) {
      const chosen = subtasksOf(side).find((subtask) => member(subtask, 'id') === target.id);
      if (target.field === null) {
        subtasks = subtasks.filter((subtask) => member(subtask, 'id') !== target.id);
        if (chosen) subtasks.push(copyJson(chosen));
      } else if (chosen) {
        const present = subtasks.find((subtask) => member(subtask, 'id') === target.id);
        if (!present) subtasks.push(copyJson(chosen));
        else setMember(present, target.field, copyJson(member(chosen, target.field)));
      }
    } else {
      const value = member(side, path);
      result[path] = value === undefined ? null : copyJson(value);
    }
  }
  result.subtasks = sortSubtasks(subtasks);
  if (subtasks.length > 0) result.completed = completedOf(subtasks);
  return result as Payload;
}
