import type { Payload } from './payload';
import type { SyncConflict } from './syncStore';
import { applyConflictChoices, mergeTask, type ConflictChoices } from './taskMerge';

// The task a resolution puts in place. The conflict list shows the versions
// the conflict recorded, but the task may have been edited on this device
// since: "local" means the task as it is now, so those edits survive. The
// current task is merged with the recorded base and remote version again;
// the user's choices decide the paths they were shown, and a path that only
// the later edits brought into conflict keeps the later edit.

export const WHOLE_TASK_CHOICE_MISSING = '请选择保留本机版本还是云端版本。';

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
  applyConflictChoices({ ...conflict, suggested: conflict.suggested ?? null }, choices);

  const merge = mergeTask(conflict.base, current, conflict.remote);
  if (merge.kind === 'conflict' && !merge.suggested) {
    // Now a whole-task conflict (deleted here meanwhile, or another creation
    // time): the user's choice for the shown paths cannot be applied field by
    // field; a whole-side choice decides, else this device's version.
    const whole = choices[merge.paths[0]] ?? 'local';
    return whole === 'local' ? current : structuredClone(conflict.remote);
  }
  // Deleted here meanwhile while the server kept the base: the deletion stands.
  if (merge.kind === 'merged' && merge.task === null) return null;
  const paths = [...conflict.paths];
  const complete: ConflictChoices = { ...choices };
  if (merge.kind === 'conflict') {
    for (const path of merge.paths) {
      if (!paths.includes(path)) paths.push(path);
      complete[path] ??= 'local';
    }
  }
  const suggested = merge.kind === 'merged' ? merge.task : (merge.suggested as Payload);
  return applyConflictChoices(
    { paths, base: conflict.base, local: current, remote: conflict.remote, suggested },
    complete,
  );
}
