import type { Payload } from './payload';
import type { SyncConflict } from './syncStore';
import { canonicalJson } from './canonicalJson';
import {
  applyConflictChoices,
  mergeTask,
  valueAtPath,
  type ConflictChoices,
  type ConflictPaths,
  type MergeResult,
} from './taskMerge';

// A conflict stays open while the user goes on editing the task. Its record
// keeps the local version it was decided on; the edits made since are
// measured from that version, not from the base: an edit that puts a field
// back to the base's value is an edit all the same. Both a later pulled
// change and the resolution put those edits over what the record alone
// gives.

export const WHOLE_TASK_CHOICE_MISSING = '请选择保留本机版本还是云端版本。';

/** What a merge since the conflict reads of its record. */
type ConflictRecordRead = Pick<SyncConflict, 'base' | 'local' | 'remote' | 'suggested' | 'paths'>;

/**
 * A pulled change of a task whose conflict is open: the change merged with
 * the version the conflict recorded, then the edits made here since put over it. A
 * field both the later edits and the change set differently becomes a
 * conflict path as well, and a recorded path stays one until the change
 * agrees with this device on it. The conflict's base must be present.
 */
export function mergeSinceConflict(
  conflict: ConflictRecordRead,
  current: Payload | null,
  remote: Payload | null,
): MergeResult {
  const merge = mergeLaterEdits(conflict, current, remote);
  // A path the user has not decided stays open until the server's version
  // agrees with this device's: a change that only looks like no local
  // change (edited and edited back) must not decide it.
  const open = conflict.paths.filter(
    (path) => canonicalValue(valueAtPath(current, path)) !== canonicalValue(valueAtPath(remote, path)),
  );
  if (merge.kind === 'conflict') {
    if (merge.paths.includes('task')) return merge;
    for (const path of open) addPath(merge.paths, path);
    return merge;
  }
  if (open.length === 0 || !merge.task) return merge;
  return { kind: 'conflict', paths: open, base: conflict.base, local: current, remote, suggested: merge.task };
}

// A subtask in conflict as a whole takes in the paths of its fields: the
// list shows it once, and one choice decides it (two rows for one subtask
// could be answered both ways, and the later one would undo the other).
function addPath(paths: ConflictPaths, path: string): void {
  if (paths.some((shown) => shown === path || path.startsWith(`${shown}.`))) return;
  for (let i = paths.length - 1; i >= 0; i -= 1) if (paths[i].startsWith(`${path}.`)) paths.splice(i, 1);
  paths.push(path);
}

function canonicalValue(value: unknown): string {
  return value === undefined ? 'absent' : canonicalJson(value);
}

// The recorded merge with this device's side taken on every open path.
function localSideOf(conflict: ConflictRecordRead): Payload | null {
  if (!conflict.suggested || !conflict.local || conflict.paths.includes('task')) return null;
  const choices: ConflictChoices = {};
  for (const path of conflict.paths) choices[path] = 'local';
  return applyConflictChoices(conflict, choices);
}

function mergeLaterEdits(conflict: ConflictRecordRead, current: Payload | null, remote: Payload | null): MergeResult {
  // The merged version the conflict recorded, moved on by what the server
  // changed since the remote version it recorded. Merging the base with the
  // recorded local version again would miss what that local version had
  // already given up (a field set and set back).
  const recordedLocal = localSideOf(conflict);
  const recorded =
    recordedLocal && conflict.remote && remote
      ? mergeTask(conflict.remote, recordedLocal, remote)
      : mergeTask(conflict.base, conflict.local, remote);
  const start = recorded.kind === 'merged' ? recorded.task : (recorded.suggested ?? null);
  // Deleted on either side, or a whole-task conflict: no field to keep apart.
  if (!conflict.local || !current || (recorded.kind === 'conflict' && !start)) {
    return mergeTask(conflict.base, current, remote);
  }
  const later = mergeTask(conflict.local, current, start);
  if (recorded.kind === 'merged' && later.kind === 'merged') return later;
  const paths = recorded.kind === 'conflict' ? [...recorded.paths] : [];
  if (later.kind === 'conflict') for (const path of later.paths) addPath(paths, path);
  const suggested = later.kind === 'merged' ? later.task : later.suggested;
  if (!suggested) return mergeTask(conflict.base, current, remote);
  return { kind: 'conflict', paths, base: conflict.base, local: current, remote, suggested };
}

/** The task a resolution puts in place, from the record, the user's choices and the task as it is now. */
export function resolvedTaskOf(
  conflict: SyncConflict,
  choices: ConflictChoices,
  current: Payload | null,
): Payload | null {
  if (!conflict.base || conflict.paths.includes('task')) {
    const choice = choices.task;
    if (choice !== 'local' && choice !== 'remote') throw new Error(WHOLE_TASK_CHOICE_MISSING);
    return choice === 'local' ? current : structuredClone(conflict.remote);
  }
  // Every shown path needs its choice, whatever the later edits did.
  const resolved = applyConflictChoices({ ...conflict, suggested: conflict.suggested ?? null }, choices);
  // Deleted here since: the deletion stands.
  if (!current) return null;
  if (!conflict.local || !resolved) return resolved;
  const later = mergeTask(conflict.local, current, resolved);
  if (later.kind === 'merged') return later.task;
  // The task took another creation time: this device's version.
  if (!later.suggested) return current;
  // A path the user decided keeps the choice ("local" is the task as it is
  // now, which the merge above already gives); a path that only the later
  // edits brought into conflict keeps the later edit.
  const decided = (path: string) =>
    conflict.paths.some((shown) => path === shown || path.startsWith(`${shown}.`) || shown.startsWith(`${path}.`));
  const laterChoices: ConflictChoices = {};
  for (const path of later.paths) laterChoices[path] = decided(path) ? 'remote' : 'local';
  return applyConflictChoices(
    { paths: later.paths, base: conflict.local, local: current, remote: resolved, suggested: later.suggested },
    laterChoices,
  );
}
