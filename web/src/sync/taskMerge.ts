import type { ConflictPaths, Payload, SyncConflict } from '../board/types';
import { isOrderPath, MERGED_SUBTASK_FIELDS, MERGED_TASK_FIELDS, subtaskPath, subtaskTarget } from './conflictPaths';
import { copyJson, memberOf, setMember, subtasksOf, type Member } from './payload';

// The three-way merge of one task: the base (the version last agreed with the
// server), this device's version and the server's, each a task payload or
// null for a deleted task. Fields and subtasks are combined one by one; what
// both sides changed differently becomes a conflict path for the user. Pure:
// it reads nothing but its arguments and returns copies.

export const MISSING_BASE = '缺少任务共同版本';
export const TASK_ID_MISMATCH = '任务编号与共同版本不一致';
export const SUBTASK_ID_INVALID = '子任务编号或归属无效';
export const unchosenPathMessage = (path: string) => `尚未选择冲突处理方式：${path}`;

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

type Subtask = Record<string, unknown>;

/**
 * Equality of two member values: both absent, both null, or the same number
 * or string. The members compared are scalars, so this is strict equality:
 * values of different kinds never match (absent is not null, 0 is not "0").
 */
function valuesEqual(a: Member, b: Member): boolean {
  return a === b;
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

function subtasksEqual(a: Subtask, b: Subtask): boolean {
  return (
    valuesEqual(memberOf(a, 'id'), memberOf(b, 'id')) &&
    valuesEqual(memberOf(a, 'task_id'), memberOf(b, 'task_id')) &&
    valuesEqual(memberOf(a, 'created_at'), memberOf(b, 'created_at')) &&
    MERGED_SUBTASK_FIELDS.every((field) => valuesEqual(memberOf(a, field), memberOf(b, field)))
  );
}

/** Whether a surviving side still is the base (its `updated_at` aside). */
function unchanged(base: Payload, other: Payload): boolean {
  if (
    !['id', 'created_at', 'completed', ...MERGED_TASK_FIELDS].every((key) =>
      valuesEqual(memberOf(base, key), memberOf(other, key)),
    )
  ) {
    return false;
  }
  const baseSubtasks = subtasksOf(base);
  const otherSubtasks = subtasksOf(other);
  if (baseSubtasks.length !== otherSubtasks.length) return false;
  const others = byId(otherSubtasks);
  return baseSubtasks.every((subtask) => {
    const match = others.get(memberOf(subtask, 'id'));
    return match !== undefined && subtasksEqual(subtask, match);
  });
}

function checkPayload(task: Payload | null, taskId: Member): void {
  if (!task) return;
  if (!valuesEqual(memberOf(task, 'id'), taskId)) throw new Error(TASK_ID_MISMATCH);
  const seen = new Set<unknown>();
  for (const subtask of subtasksOf(task)) {
    const id = memberOf(subtask, 'id');
    if (!valuesEqual(memberOf(subtask, 'task_id'), taskId) || seen.has(id)) throw new Error(SUBTASK_ID_INVALID);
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
function sortSubtasks(subtasks: Subtask[]): Subtask[] {
  return subtasks.sort(
    (a, b) =>
      before(memberOf(a, 'sort_order'), memberOf(b, 'sort_order')) ||
      before(memberOf(a, 'created_at'), memberOf(b, 'created_at')) ||
      before(memberOf(a, 'id'), memberOf(b, 'id')),
  );
}

function completedOf(subtasks: Subtask[]): number {
  return subtasks.every((subtask) => memberOf(subtask, 'completed') === 1) ? 1 : 0;
}

function byId(subtasks: Subtask[]): Map<unknown, Subtask> {
  return new Map(subtasks.map((subtask) => [memberOf(subtask, 'id'), subtask]));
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
    const wholePath = subtaskPath(id);
    if (!b) {
      if (l && r && !subtasksEqual(l, r)) paths.push(wholePath);
      else merged.push(copyJson((l ?? r) as Subtask));
    } else if (!l || !r) {
      const survivor = l ?? r;
      if (survivor && !subtasksEqual(survivor, b)) paths.push(wholePath);
    } else if (
      !valuesEqual(memberOf(l, 'created_at'), memberOf(b, 'created_at')) ||
      !valuesEqual(memberOf(r, 'created_at'), memberOf(b, 'created_at'))
    ) {
      paths.push(wholePath);
    } else {
      const subtask = copyJson(r);
      for (const field of MERGED_SUBTASK_FIELDS) {
        const value = mergeField(
          subtaskPath(id, field),
          memberOf(b, field),
          memberOf(l, field),
          memberOf(r, field),
          paths,
        );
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
  const taskId = memberOf(base, 'id');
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
  const created = memberOf(base, 'created_at');
  if (!valuesEqual(created, memberOf(local, 'created_at')) || !valuesEqual(created, memberOf(remote, 'created_at'))) {
    return conflict(['created_at']);
  }

  const paths: ConflictPaths = [];
  const merged = copyJson(remote) as Record<string, unknown>;
  for (const field of MERGED_TASK_FIELDS) {
    setMember(
      merged,
      field,
      mergeField(field, memberOf(base, field), memberOf(local, field), memberOf(remote, field), paths),
    );
  }
  const subtasks = mergeSubtasks(base, local, remote, paths);
  merged.subtasks = subtasks;
  merged.completed =
    subtasks.length > 0
      ? completedOf(subtasks)
      : mergeField(
          'completed',
          memberOf(base, 'completed'),
          memberOf(local, 'completed'),
          memberOf(remote, 'completed'),
          paths,
        );
  if (merged.completed === undefined) delete merged.completed;

  return paths.length > 0 ? conflict(paths, merged as Payload) : { kind: 'merged', task: merged as Payload };
}

/**
 * The resolved task of a conflict and the user's choices: a payload, or null
 * for a chosen deletion. Reads the conflict's paths, its two sides and its
 * suggestion (none for a whole-side choice).
 */
export function applyConflictChoices(
  conflict: Pick<SyncConflict, 'paths' | 'local' | 'remote'> & { suggested?: Payload | null },
  choices: ConflictChoices,
): Payload | null {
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
    const target = subtaskTarget(path);
    if (target) {
      const chosen = subtasksOf(side).find((subtask) => memberOf(subtask, 'id') === target.id);
      if (target.field === null) {
        subtasks = subtasks.filter((subtask) => memberOf(subtask, 'id') !== target.id);
        if (chosen) subtasks.push(copyJson(chosen));
      } else if (chosen) {
        const present = subtasks.find((subtask) => memberOf(subtask, 'id') === target.id);
        if (!present) subtasks.push(copyJson(chosen));
        else setMember(present, target.field, copyJson(memberOf(chosen, target.field)));
      }
    } else {
      const value = memberOf(side, path);
      result[path] = value === undefined ? null : copyJson(value);
    }
  }
  result.subtasks = sortSubtasks(subtasks);
  if (subtasks.length > 0) result.completed = completedOf(subtasks);
  return result as Payload;
}
