import type { Payload, SyncConflict } from '../board/types';
import type { SqlDatabase } from '../native';
import { canonicalJson } from './canonicalJson';
import { addPath, pathsOverlap, valueAtPath } from './conflictPaths';
import type { Invoke } from './historyExchange';
import { copyJson, toTaskPayload } from './payload';
import { loadTask, newestQueuedSequence } from './syncStore';
import {
  applyConflictChoices,
  mergeTask,
  type ConflictChoices,
  type ConflictSide,
  type MergeResult,
} from './taskMerge';

// An open conflict, in one model that every function here reads.
//
// The record holds what the merge met: the base, this device's task as it
// was (`local`), the server's version (`remote`), and the `paths` it left to
// the user; `suggested` is that merge with those paths at the base's values.
// Choices over the record, one side for each path, give the recorded merge
// (`applyConflictChoices`).
//
// The conflict stays open while the user goes on editing and the server
// moves on:
// - The later edits are what the task as it is now (`current`) changed
//   since the recorded local version. They are measured from that version,
//   not from the base (an edit that puts a field back to the base's value is
//   an edit all the same), and put over a version of the recorded merge by
//   the three-way merge (recorded local, current, that version).
// - A later pull moves the recorded merge, with this device's side on every
//   open path, on by what the server changed since the recorded remote
//   version: the three-way merge (recorded remote, that merge, the pulled
//   version). The later edits go over it; where they meet a change of the
//   server the path opens, and a recorded path stays open until the pulled
//   version agrees with this device on it.
// - The resolution is the user's choices over the recorded merge with the
//   later edits over it. Where a later edit meets a path the user decided,
//   the choice stands ("local" is the task as it is now, which holds the
//   edit); elsewhere the later edit.
// A record that keeps no fields apart (no base, the whole task, another
// creation time) has no merge to move on or to choose within: a pull merges
// its versions afresh with the pulled one, and a resolution takes a whole
// side, this device's task as it is now or the server's version. Otherwise a
// task deleted here meanwhile stays deleted.

export const WHOLE_TASK_CHOICE_MISSING = '请选择保留本机版本还是云端版本。';

/** The later edits put over a version of the recorded merge. */
function laterEditsOver(conflict: SyncConflict, current: Payload, over: Payload | null): MergeResult {
  return mergeTask(conflict.local, current, over);
}

// ---- A later pull -----------------------------------------------------------------

/**
 * A pulled change of a task whose conflict is open: the recorded merge moved
 * on by the change, with the later edits over it. The conflict's base must
 * be present.
 */
export function mergeSinceConflict(
  conflict: SyncConflict,
  current: Payload | null,
  remote: Payload | null,
): MergeResult {
  const merge = pullSinceConflict(conflict, current, remote);
  // An edit that only looks like no change (made and made back) must not
  // decide a recorded path: it stays open until the server agrees.
  const open = conflict.paths.filter(
    (path) => canonicalValue(valueAtPath(current, path)) !== canonicalValue(valueAtPath(remote, path)),
  );
  if (merge.kind === 'conflict') {
    if (!merge.paths.includes('task')) for (const path of open) addPath(merge.paths, path);
    return merge;
  }
  if (open.length === 0 || !merge.task) return merge;
  return { kind: 'conflict', paths: open, base: conflict.base, local: current, remote, suggested: merge.task };
}

function pullSinceConflict(conflict: SyncConflict, current: Payload | null, remote: Payload | null): MergeResult {
  const afresh = () => mergeTask(conflict.base, current, remote);
  const moved = movedOn(conflict, remote);
  const start = moved.kind === 'merged' ? moved.task : (moved.suggested ?? null);
  // Deleted on either side, or nothing left to merge into: no later edit to keep apart.
  if (!conflict.local || !current || (moved.kind === 'conflict' && !start)) return afresh();
  const later = laterEditsOver(conflict, current, start);
  if (moved.kind === 'merged' && later.kind === 'merged') return later;
  const suggested = later.kind === 'merged' ? later.task : later.suggested;
  if (!suggested) return afresh();
  const paths = moved.kind === 'conflict' ? [...moved.paths] : [];
  if (later.kind === 'conflict') for (const path of later.paths) addPath(paths, path);
  return { kind: 'conflict', paths, base: conflict.base, local: current, remote, suggested };
}

/**
 * The recorded merge, this device's side on every open path, moved on by
 * what the server changed since the recorded remote version. Merging the
 * base with the recorded local version again would miss what that version
 * had already given up (a field set and set back). A record without a merge
 * to move on, or a pulled deletion, merges its versions afresh.
 */
function movedOn(conflict: SyncConflict, remote: Payload | null): MergeResult {
  const recorded = conflict.paths.includes('task') || !conflict.local ? null : withMergedPaths(conflict);
  return recorded && conflict.remote && remote
    ? mergeTask(conflict.remote, recorded, remote)
    : mergeTask(conflict.base, conflict.local, remote);
}

/** The recorded merge with this device's side on every open path; null without a suggestion. */
function withMergedPaths(conflict: SyncConflict): Payload | null {
  if (!conflict.suggested) return null;
  return applyConflictChoices(conflict, everyPath(conflict, 'local'));
}

function canonicalValue(value: unknown): string {
  return value === undefined ? 'absent' : canonicalJson(value);
}

// ---- The resolution ---------------------------------------------------------------

/** The task a resolution puts in place, from the record, the user's choices and the task as it is now. */
export function resolvedTaskOf(
  conflict: SyncConflict,
  choices: ConflictChoices,
  current: Payload | null,
): Payload | null {
  if (!conflict.base || conflict.paths.includes('task')) {
    const choice = choices.task;
    if (choice !== 'local' && choice !== 'remote') throw new Error(WHOLE_TASK_CHOICE_MISSING);
    return choice === 'local' ? current : copyJson(conflict.remote);
  }
  // Another creation time: the whole side the choice names, the server's unless this device's.
  if (!conflict.suggested) return choices.created_at === 'local' ? current : copyJson(conflict.remote);
  // Every shown path needs its choice, whatever the later edits did.
  const chosen = applyConflictChoices(conflict, choices);
  if (!current) return null;
  if (!conflict.local) return chosen;
  const later = laterEditsOver(conflict, current, withOwnCompletion(chosen, conflict, choices));
  if (later.kind === 'merged') return later.task;
  // The task took another creation time since: this device's version.
  if (!later.suggested) return current;
  // Where a later edit meets the choices: a decided path keeps the choice,
  // any other path the later edit. The chosen task took this device's side
  // from the recorded local version; where the task as it is now lacks a
  // subtask that was there, "local" is that deletion and keeps it, while a
  // choice of the cloud's side anywhere in the subtask brings it back.
  const settled: ConflictChoices = {};
  for (const path of later.paths) {
    const decided = conflict.paths.filter((shown) => pathsOverlap(shown, path));
    settled[path] = decided.some((shown) => choices[shown] === 'remote') ? 'remote' : 'local';
  }
  return applyConflictChoices({ ...later, suggested: later.suggested }, settled);
}

/**
 * The chosen task with the completion it has of its own, the one that counts
 * once the later edits leave it without subtasks: the choice for "completed",
 * else the recorded merge's. One worked out from the chosen subtasks would
 * outlive them (a subtask chosen, then deleted here, must not undo the
 * cloud's tick of the task).
 */
function withOwnCompletion(chosen: Payload | null, conflict: SyncConflict, choices: ConflictChoices): Payload | null {
  if (!chosen || !conflict.suggested) return chosen;
  const side = choices.completed === 'local' ? conflict.local : conflict.remote;
  const own = conflict.paths.includes('completed') ? (side?.completed ?? null) : conflict.suggested.completed;
  return { ...chosen, completed: own } as Payload;
}

function everyPath(conflict: SyncConflict, side: ConflictSide): ConflictChoices {
  return Object.fromEntries(['task', ...conflict.paths].map((path) => [path, side]));
}

/**
 * What each button of the conflict list applies: the resolution with this
 * device's side, or the server's, on every path, given the task as it is now.
 */
export function conflictSides(
  conflict: SyncConflict,
  current: Payload | null,
): { local: Payload | null; remote: Payload | null } {
  try {
    return {
      local: resolvedTaskOf(conflict, everyPath(conflict, 'local'), current),
      remote: resolvedTaskOf(conflict, everyPath(conflict, 'remote'), current),
    };
  } catch {
    // Versions the merge refuses cannot be resolved either; show them as they are.
    return { local: current, remote: conflict.remote };
  }
}

/**
 * Puts a resolution in place: the task built from the choices over the task
 * as it is now in the file, with the conflict's remote version as the new
 * base and one operation left to bring the server to it.
 */
export async function resolveConflictWithChoices(
  db: SqlDatabase,
  invoke: Invoke,
  accountId: string,
  conflict: SyncConflict,
  choices: ConflictChoices,
): Promise<void> {
  // The newest queued row is read before the task: an edit saved in between
  // makes the native side refuse instead of writing a resolution without it.
  const newestSequence = await newestQueuedSequence(db, conflict.taskId);
  const current = toTaskPayload(await loadTask(db, conflict.taskId));
  const resolved = resolvedTaskOf(conflict, choices, current);
  await invoke('resolve_sync_conflict', {
    accountId,
    taskId: conflict.taskId,
    choice: 'resolved',
    resolvedPayload: resolved,
    operationId: crypto.randomUUID(),
    newestSequence,
  });
}
