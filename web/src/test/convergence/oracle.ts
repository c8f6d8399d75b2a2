import { canonicalJson } from '../../sync/canonicalJson';
import type { Payload } from '../../sync/payload';
import { MERGED_SUBTASK_FIELDS, MERGED_TASK_FIELDS } from '../../sync/conflictPaths';
import type { ServerChange } from './invariants';

// The oracle of no lost edit: what each writer had seen when it wrote.
//
// Every edit is a write of some keys (a task field, a subtask field, or
// whether a task or subtask exists) by one writer: device A, device B, or T,
// the third writer that the server's fault injects. Each writer counts its
// writes, and knowledge is kept as a vector of those counts per task: what a
// device's copy of the task holds, what each server revision holds. A write
// remembers the vector of its writer at the time; it supersedes every write
// of the same key that the vector covers.
//
// Knowledge moves only where the product moves data: a device learns a server
// revision when it takes that version into its task (a pulled change applied
// or merged, a push rebased, a conflict resolved); a server
// revision holds what the pushed payload held on its device when that
// payload was the task there, or, for a third writer, the previous revision
// and the third writer's own write.
//
// At the end each key must hold the value of a write nobody superseded, and
// writes nobody superseded may disagree only where the merge may take one
// side by equality: the other side's value is one the winner had seen (an
// edit set back). A task or subtask that is gone must have been deleted by a
// write that saw every surviving edit of it.

export type Writer = 'A' | 'B' | 'T';
export type Clock = Record<Writer, number>;

const WRITERS: Writer[] = ['A', 'B', 'T'];
// The fields a merge combines one by one are the fields a write can win.
export const TASK_KEYS = MERGED_TASK_FIELDS;
export const SUBTASK_KEYS = MERGED_SUBTASK_FIELDS;
const EXISTS = 'exists';
/** A task's own completion: a key of its own while the task has no subtasks. */
export const COMPLETED = 'completed';

interface Write {
  writer: Writer;
  n: number;
  key: string;
  value: string;
  clock: Clock;
}

interface SentPush {
  device: Writer;
  taskId: string;
  operationId: string;
  base: number;
  text: string;
  clock: Clock;
  /** The length of the server's change log when the push was sent. */
  logLength: number;
}

const zero = (): Clock => ({ A: 0, B: 0, T: 0 });
const joined = (a: Clock, b: Clock): Clock => ({
  A: Math.max(a.A, b.A),
  B: Math.max(a.B, b.B),
  T: Math.max(a.T, b.T),
});
const knows = (later: Write, earlier: Write) => later !== earlier && later.clock[earlier.writer] >= earlier.n;

export const taskKey = (taskId: string, key: string) => `${taskId}|${key}`;
export const subtaskKey = (taskId: string, subtaskId: string, key: string) => `${taskId}|${subtaskId}|${key}`;

/** Every key of a task version with its value as JSON text; a deleted task has only its "exists". */
export function keysOf(taskId: string, task: Payload | null): Map<string, string> {
  const keys = new Map<string, string>();
  keys.set(taskKey(taskId, EXISTS), JSON.stringify(!!task));
  if (!task) return keys;
  const record = task as Record<string, unknown>;
  for (const field of TASK_KEYS)
    if (record[field] !== undefined) keys.set(taskKey(taskId, field), JSON.stringify(record[field]));
  const subtasks = (task.subtasks ?? []) as unknown as Record<string, unknown>[];
  // Without subtasks the task's own check box is a field the merge combines;
  // with them it follows them (checked apart).
  if (subtasks.length === 0 && record.completed !== undefined)
    keys.set(taskKey(taskId, COMPLETED), JSON.stringify(record.completed));
  for (const subtask of subtasks) {
    const id = String(subtask.id);
    keys.set(subtaskKey(taskId, id, EXISTS), 'true');
    for (const field of SUBTASK_KEYS)
      if (subtask[field] !== undefined) keys.set(subtaskKey(taskId, id, field), JSON.stringify(subtask[field]));
  }
  return keys;
}

const isOrderKey = (key: string) => key.endsWith('|sort_order');

/** A payload without sort orders, subtasks by id: what a server that drops them can compare. */
function withoutOrder(payload: Payload | null): unknown {
  if (!payload) return null;
  const copy = JSON.parse(JSON.stringify(payload)) as Record<string, unknown>;
  delete copy.sort_order;
  const subtasks = (copy.subtasks ?? []) as Record<string, unknown>[];
  for (const subtask of subtasks) delete subtask.sort_order;
  subtasks.sort((x, y) => String(x.id).localeCompare(String(y.id)));
  return copy;
}

export class KnowledgeOracle {
  private counters = zero();
  private readonly writes = new Map<string, Write[]>();
  private readonly deviceClocks = new Map<string, Clock>();
  /** The versions each device's task held. */
  private readonly versions = new Set<string>();
  /** What each queued operation's payload holds: the device's knowledge when the row got that payload. */
  private readonly operations = new Map<string, Clock>();
  private readonly serverClocks = new Map<string, Clock>();
  private readonly serverTasks = new Map<string, Payload | null>();
  private readonly pushes: SentPush[] = [];
  private attributed = 0;
  /** The keys of the server version each device's operation made, by "device|operation id". */
  private readonly committed = new Map<string, Map<string, string>>();
  /** Versions a device's push had put on the server when the device sent that push again, not knowing. */
  private readonly blindRepeats: { writer: Writer; keys: Map<string, string> }[] = [];
  /** Faults the oracle found while following the run (a pushed version its device never held). */
  readonly failures: string[] = [];
  thirdWrites = 0;

  constructor(
    private readonly legacy: boolean,
    private readonly log: () => readonly ServerChange[],
    /** Where the run is, for the failures found while following it. */
    private readonly where: () => string = () => '',
    /** Whether the server recognises an operation sent again. */
    private readonly dedup = true,
  ) {}

  private versionText(task: Payload | null): string {
    return canonicalJson(this.legacy ? withoutOrder(task) : (task ?? null));
  }

  clockOf(device: Writer, taskId: string): Clock {
    return this.deviceClocks.get(`${device}|${taskId}`) ?? zero();
  }

  private record(writer: Writer, clock: Clock, entries: Iterable<[string, unknown]>): number {
    const n = ++this.counters[writer];
    for (const [key, value] of entries) {
      const list = this.writes.get(key) ?? [];
      list.push({ writer, n, key, value: JSON.stringify(value ?? null), clock });
      this.writes.set(key, list);
    }
    return n;
  }

  /** One edit of a device: the keys it wrote and their values, made with what the device holds of the task. */
  write(device: Writer, taskId: string, entries: Iterable<[string, unknown]>): void {
    const clock = this.clockOf(device, taskId);
    const n = this.record(device, clock, entries);
    this.deviceClocks.set(`${device}|${taskId}`, { ...clock, [device]: n });
  }

  /** A resolution: the decided keys written with what the device holds and the conflict's remote revision. */
  resolve(device: Writer, taskId: string, remoteRevision: number, entries: Iterable<[string, unknown]>): void {
    this.learn(device, taskId, remoteRevision);
    this.write(device, taskId, entries);
  }

  /** The device took (or was shown) the server's version at this revision. */
  learn(device: Writer, taskId: string, revision: number): void {
    if (revision <= 0) return;
    this.attribute();
    const server = this.serverClocks.get(`${taskId}|${revision}`);
    if (!server) {
      this.failures.push(
        `${this.where()}: ${device} was given revision ${revision} of ${taskId}, which the server never held`,
      );
      return;
    }
    this.deviceClocks.set(`${device}|${taskId}`, joined(this.clockOf(device, taskId), server));
  }

  /** The device's task as it is now (or as a queued row has it): a version a later push may send. */
  holds(device: Writer, taskId: string, task: Payload | null): void {
    this.versions.add(`${device}|${taskId}|${this.versionText(task)}`);
  }

  /**
   * A queued operation of the device as it is now; `fresh` when its payload
   * was just written (a new row, or one a native write rewrote): it holds
   * what the device knows of the task now.
   */
  queued(device: Writer, taskId: string, operationId: string, fresh: boolean): void {
    const key = `${device}|${operationId}`;
    if (fresh || !this.operations.has(key)) this.operations.set(key, this.clockOf(device, taskId));
  }

  /** A push as the device sends it; the server revision it may become holds what that operation held here. */
  pushing(device: Writer, taskId: string, operationId: string, base: number, task: Payload | null): void {
    // Sent again after the server committed it, its reply lost: a server that
    // does not recognise the operation answers with a version that holds it.
    if (!this.dedup) {
      this.attribute();
      const held = this.committed.get(`${device}|${operationId}`);
      if (held) this.blindRepeats.push({ writer: device, keys: held });
    }
    if (!this.versions.has(`${device}|${taskId}|${this.versionText(task)}`))
      this.failures.push(
        `${this.where()}: ${device} pushed a version of ${taskId} that its task never was: ${canonicalJson(task)}`,
      );
    let clock = this.operations.get(`${device}|${operationId}`);
    if (!clock) {
      this.failures.push(`${this.where()}: ${device} pushed operation ${operationId} of ${taskId}, never queued`);
      clock = this.clockOf(device, taskId);
    }
    this.pushes.push({
      device,
      taskId,
      operationId,
      base,
      text: canonicalJson(task),
      clock,
      logLength: this.log().length,
    });
  }

  /** Gives each new change of the server's log the knowledge it holds. */
  private attribute(): void {
    const log = this.log();
    for (; this.attributed < log.length; this.attributed += 1) {
      const change = log[this.attributed];
      const text = canonicalJson(change.task ?? null);
      const previous = this.serverClocks.get(`${change.task_id}|${change.revision - 1}`) ?? zero();
      const push = this.pushes.find(
        (p) => p.taskId === change.task_id && p.base === change.revision - 1 && p.text === text,
      );
      let clock: Clock;
      if (push) {
        clock = push.clock;
        this.committed.set(`${push.device}|${push.operationId}`, keysOf(change.task_id, change.task ?? null));
      } else {
        // Not a device's push: the third writer, which writes over the
        // server's task, or over the pushed one when the server has none.
        const trigger = [...this.pushes]
          .reverse()
          .find((p) => p.taskId === change.task_id && p.logLength === change.sequence - 1);
        // Over a task the server holds as deleted, it writes the whole task anew.
        const before = this.serverTasks.get(`${change.task_id}|${change.revision - 1}`) ?? null;
        const known = before || !trigger ? previous : joined(previous, trigger.clock);
        if (!before && !trigger)
          this.failures.push(`${this.where()}: change ${change.sequence} of ${change.task_id} has no writer`);
        const old = keysOf(change.task_id, before);
        const changed: [string, unknown][] = [];
        for (const [key, value] of keysOf(change.task_id, change.task ?? null))
          if (old.get(key) !== value) changed.push([key, JSON.parse(value)]);
        const n = this.record('T', known, changed);
        this.thirdWrites += 1;
        clock = { ...known, T: n };
      }
      this.serverClocks.set(`${change.task_id}|${change.revision}`, clock);
      this.serverTasks.set(`${change.task_id}|${change.revision}`, change.task ?? null);
    }
  }

  /** Values a writer ever wrote to a key, as JSON text. */
  valuesWrittenBy(writer: Writer, key: string): Set<string> {
    return new Set((this.writes.get(key) ?? []).filter((w) => w.writer === writer).map((w) => w.value));
  }

  /** The final check against the server's tasks after both devices settled. */
  check(finalTasks: Record<string, { task: Payload | null }>): string[] {
    this.attribute();
    const failures = [...this.failures];
    const taskIds = new Set<string>();
    for (const key of this.writes.keys()) taskIds.add(key.split('|')[0]);
    for (const taskId of taskIds) {
      const task = finalTasks[taskId]?.task ?? null;
      const final = keysOf(taskId, task);
      // Entities (the task, each subtask) that are gone, by the prefix of their keys.
      // A task that is gone answers for its subtasks too.
      const gone: string[] = [];
      if (!task) gone.push(`${taskId}|`);
      else
        for (const key of this.writes.keys()) {
          if (!key.startsWith(`${taskId}|`) || !key.endsWith(`|${EXISTS}`)) continue;
          if (!final.has(key)) gone.push(key.slice(0, -EXISTS.length));
        }
      const hadSubtasks = [...this.writes.keys()].some(
        (key) => key.startsWith(`${taskId}|`) && key.split('|').length === 3,
      );
      for (const [key, writes] of this.writes) {
        if (!key.startsWith(`${taskId}|`)) continue;
        const entity = gone.find((prefix) => key.startsWith(prefix));
        if (entity !== undefined) {
          if (key === `${entity}${EXISTS}`) {
            const problem = this.checkGone(entity, writes, hadSubtasks);
            if (problem) failures.push(`C6 ${key}: ${problem}`);
          }
          continue;
        }
        // A task's completion is a written value only while it never had a
        // subtask: from the first subtask on it follows them.
        if (key === taskKey(taskId, COMPLETED) && (hadSubtasks || !final.has(key))) continue;
        const value = final.get(key);
        if (value === undefined) {
          // A server without sort orders keeps none; nothing to compare.
          if (isOrderKey(key)) continue;
          failures.push(`C6 ${key} is missing`);
          continue;
        }
        if (this.legacy && isOrderKey(key)) continue;
        const problem = this.checkValue(writes, value);
        if (problem) failures.push(`C6 ${key}: ${problem}`);
      }
    }
    return failures;
  }

  private maximal(writes: Write[]): Write[] {
    return writes.filter((w) => !writes.some((other) => knows(other, w)));
  }

  /** Whether every maximal write that disagrees with `winner` only set back a value the winner had seen. */
  private excused(winner: Write, writes: Write[], other: Write): boolean {
    return writes.some((seen) => knows(winner, seen) && seen.value === other.value);
  }

  private checkValue(writes: Write[], value: string): string | null {
    const top = this.maximal(writes);
    const winners = top.filter((w) => w.value === value);
    if (winners.length === 0) {
      if (this.ownValueMetBlind(writes, top, value)) return null;
      const written = writes.some((w) => w.value === value);
      return `ends as ${value}, ${written ? 'a value written over by a writer who had seen it' : 'which nobody wrote'}; latest writes ${describe(top)}`;
    }
    const ok = winners.some((winner) => top.every((w) => w.value === value || this.excused(winner, writes, w)));
    return ok ? null : `ends as ${value} while concurrent writes ${describe(top)} were never decided`;
  }

  /**
   * A device that sends a committed push again to a server that does not
   * recognise it meets its own earlier value in the server's version; when
   * another write came on top, nothing there tells that value from another
   * device's, and the merge against the base from before that push takes it
   * over a later edit of the device that set the field back. Accepted only
   * there: every latest write is that device's own, and it had written the
   * final value, which the version its push put on the server holds. Not for
   * whether a subtask exists: a subtask's id tells the device that the
   * server holds it from its own push.
   */
  private ownValueMetBlind(writes: Write[], top: Write[], value: string): boolean {
    if (top.length === 0) return false;
    const device = top[0].writer;
    const key = top[0].key;
    if (key.endsWith(`|${EXISTS}`)) return false;
    return (
      top.every((w) => w.writer === device) &&
      writes.some((w) => w.writer === device && w.value === value) &&
      this.blindRepeats.some((repeat) => repeat.writer === device && repeat.keys.get(key) === value)
    );
  }

  /**
   * A task or subtask that is gone: its latest word was a deletion, and every
   * edit of it that survives was seen by one of the deletions (both devices
   * may have deleted it, each after its own edits).
   */
  private checkGone(entity: string, existence: Write[], hadSubtasks: boolean): string | null {
    const top = this.maximal(existence);
    const deletions = top.filter((w) => w.value === 'false');
    if (deletions.length === 0) return `is gone, but nobody's latest word was to delete it: ${describe(top)}`;
    // A deletion's own event (a task's deletion also deletes its subtasks) counts as seen.
    const seenBy = (by: Write[], writes: Write[], w: Write) =>
      by.some(
        (deletion) =>
          knows(deletion, w) ||
          (deletion.writer === w.writer && deletion.n === w.n) ||
          this.excused(deletion, writes, w),
      );
    const unseen: Write[] = top.filter((w) => w.value !== 'false' && !seenBy(deletions, existence, w));
    for (const [key, writes] of this.writes) {
      if (!key.startsWith(entity) || key === `${entity}${EXISTS}`) continue;
      // A server without sort orders never carries them: a deletion could not have seen them.
      if (this.legacy && isOrderKey(key)) continue;
      // As for a task that stays: once it had a subtask, its completion
      // follows its subtasks, and a tick made without one gave way to them.
      if (hadSubtasks && key === taskKey(entity.split('|')[0], COMPLETED)) continue;
      // A subtask's edits may also have been seen by a deletion of that subtask.
      const parts = key.split('|');
      const subtaskDeletions =
        parts.length === 3
          ? (this.writes.get(subtaskKey(parts[0], parts[1], EXISTS)) ?? []).filter((w) => w.value === 'false')
          : [];
      const by = [...deletions, ...subtaskDeletions];
      // Another deletion of a subtask agrees with the task being gone.
      unseen.push(
        ...this.maximal(writes).filter(
          (w) => !(key.endsWith(`|${EXISTS}`) && w.value === 'false') && !seenBy(by, writes, w),
        ),
      );
    }
    return unseen.length === 0
      ? null
      : `was deleted (${describe(deletions)}) without having seen the edits ${describe(unseen)} of ${unseen[0].key}`;
  }

  /** Figures of the oracle: keys followed, and keys whose final value had more than one candidate. */
  figures(): { keys: number; writes: number } {
    let writes = 0;
    for (const list of this.writes.values()) writes += list.length;
    return { keys: this.writes.size, writes };
  }
}

function describe(writes: Write[]): string {
  return writes
    .slice(0, 4)
    .map((w) => `${w.writer}${w.n}=${w.value} (had seen ${WRITERS.map((x) => `${x}${w.clock[x]}`).join(',')})`)
    .join('; ');
}
