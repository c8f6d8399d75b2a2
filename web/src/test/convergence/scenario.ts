import { completedFromSubtasks } from '../../board/boardLogic';
import { detached } from '../../board/commandWriter';
import { nextSortOrder } from '../../board/useListEdits';
import type { Subtask, Task, TaskCategory } from '../../board/types';
import { parsePayload, type Payload } from '../../sync/payload';
import type { SyncRunResult } from '../../sync/syncEngine';
import type { SyncConflict } from '../../sync/syncStore';
import { mergeTask, type ConflictChoices } from '../../sync/taskMerge';
import { control, createAccount, type TestServer } from '../syncDevices';
import { createSimDevice, type SimDevice } from './device';
import {
  checkHistoryCopies,
  checkServerLog,
  checkSettled,
  checkStep,
  InvariantFailure,
  serverState,
  type DeviceCursor,
} from './invariants';
import { createRandom, randomUuid } from './random';

// A seeded random scenario of two devices of one account: edits of every kind
// through the page's real save path (command rows, so the schema's triggers
// run), reorders, sync runs (some stopped part-way, some meeting a fault of
// the server), conflicts resolved with random choices (some left open while
// the task is edited further), then a quiescence phase. The invariants run
// after every command and run; the oracles of no lost edit at the end.
//
// Disjoint mode: A writes only title, important, due_date and the task
// order; B only body, urgent, scheduled_date and category; each writes only
// the subtasks it created; nothing is deleted. Every final value must then be
// the last one written, and no conflict may ever be recorded.
// Overlap mode: both write everything and delete. A (task, field) that only
// one device ever wrote, on a task never deleted nor resolved, must end with
// that device's last write; every final value must be one somebody wrote.

export type ScenarioMode = 'disjoint' | 'overlap';

export interface ScenarioOptions {
  seed: number;
  steps: number;
  mode: ScenarioMode;
  /** A server that does not know sort orders. */
  legacy?: boolean;
  /** The server's detection of repeated operations. */
  dedup?: boolean;
  /** Edits made while a run goes on, between its push and its pull, from the board as it is then. */
  editsDuringRuns?: boolean;
}

export interface ScenarioFigures {
  operations: number;
  refusedEdits: number;
  syncRuns: number;
  failedRuns: number;
  conflicts: number;
  resolutions: number;
  deferredResolutions: number;
  faults: number;
  convergenceRounds: number;
}

const TASK_FIELDS_OF: Record<ScenarioMode, Record<string, readonly string[]>> = {
  disjoint: { A: ['title', 'important', 'due_date'], B: ['body', 'urgent', 'scheduled_date', 'category'] },
  overlap: {
    A: ['title', 'body', 'important', 'urgent', 'due_date', 'scheduled_date', 'category'],
    B: ['title', 'body', 'important', 'urgent', 'due_date', 'scheduled_date', 'category'],
  },
};
const CATEGORIES: (TaskCategory | null)[] = [null, 'work', 'life', 'study'];
const MAX_TASKS = 15;
const QUIESCENCE_ROUNDS = 8;

/** Every value written to one (task, field) or (subtask, field), by whom, and the last one. */
interface FieldRecord {
  writers: Set<string>;
  values: Set<string>;
  last: string;
}

class Oracle {
  fields = new Map<string, FieldRecord>();
  deletedTasks = new Set<string>();
  resolvedTasks = new Set<string>();
  deletedSubtasks = new Set<string>();
  subtaskOwner = new Map<string, string>();

  write(writer: string, key: string, value: unknown): void {
    const text = JSON.stringify(value ?? null);
    const record = this.fields.get(key) ?? { writers: new Set(), values: new Set(), last: text };
    record.writers.add(writer);
    record.values.add(text);
    record.last = text;
    this.fields.set(key, record);
  }

  writeTask(writer: string, task: Task, fields: readonly string[]): void {
    for (const field of fields)
      this.write(writer, `${task.id}|${field}`, (task as unknown as Record<string, unknown>)[field]);
  }

  writeSubtask(writer: string, subtask: Subtask, fields: readonly string[]): void {
    for (const field of fields)
      this.write(
        writer,
        `${subtask.task_id}|${subtask.id}|${field}`,
        (subtask as unknown as Record<string, unknown>)[field],
      );
  }
}

interface Deferred {
  taskId: string;
  stepsLeft: number;
  /** Fields edited on the task after the conflict was recorded, with their last value. */
  laterEdits: Map<string, string>;
  /** The local version the conflict held when its resolution was put off: later edits are measured from it. */
  recordedLocal: Payload | null;
}

export class ScenarioFailure extends Error {}

interface DeviceState {
  device: SimDevice;
  cursor: DeviceCursor;
}

export async function runScenario(server: TestServer, options: ScenarioOptions): Promise<ScenarioFigures> {
  const { seed, mode } = options;
  const legacy = options.legacy ?? false;
  const dedup = options.dedup ?? true;
  const editsDuringRuns = options.editsDuringRuns ?? false;
  const random = createRandom(seed);
  const figures: ScenarioFigures = {
    operations: 0,
    refusedEdits: 0,
    syncRuns: 0,
    failedRuns: 0,
    conflicts: 0,
    resolutions: 0,
    deferredResolutions: 0,
    faults: 0,
    convergenceRounds: 0,
  };
  const oracle = new Oracle();
  const deferred = new Map<string, Deferred>();
  const seenConflicts = new Set<string>();
  let clock = Date.parse('2026-12-13T08:00:00.000Z');
  let counter = 0;
  const tag = (device: SimDevice) => `${device.name}#${++counter}`;
  const tick = () => new Date((clock += 1000));

  server.reset();
  await control(server, 'POST', 'config', { dedupOperations: dedup, legacyOrdering: legacy, cursorMode: 'head' });
  const account = await createAccount(server, `sim${seed >>> 0}`);
  const devices: DeviceState[] = [];
  for (const name of ['A', 'B']) {
    const device = await createSimDevice(name, server, account);
    await device.openAccountSpace();
    devices.push({ device, cursor: { lastCursor: 0 } });
  }

  let step = 0;
  let what = 'start';
  const fail = (text: string): never => {
    throw new ScenarioFailure(
      `seed ${seed} (${mode}${legacy ? ', legacy' : ''}${dedup ? '' : ', no dedup'}${editsDuringRuns ? ', edits during runs' : ''}) step ${step} [${what}]: ${text}`,
    );
  };

  async function check(state: DeviceState): Promise<void> {
    const failures = await checkStep(state.device, await serverState(server, account.id), legacy, state.cursor);
    if (failures.length > 0) fail(failures.join('\n'));
  }

  const boardTask = (device: SimDevice, id: string) => device.board.find((task) => task.id === id);
  const ownFields = (device: SimDevice) => TASK_FIELDS_OF[mode][device.name];
  const mayDelete = mode === 'overlap';

  function ownSubtasks(device: SimDevice, task: Task): Subtask[] {
    return mode === 'disjoint'
      ? task.subtasks.filter((s) => oracle.subtaskOwner.get(s.id) === device.name)
      : task.subtasks;
  }

  function newValue(device: SimDevice, field: string, task: Task): unknown {
    switch (field) {
      case 'title':
      case 'body':
        return tag(device);
      case 'important':
      case 'urgent':
        return (task as unknown as Record<string, number>)[field] === 1 ? 0 : 1;
      case 'due_date':
      case 'scheduled_date':
        return random.chance(0.2)
          ? null
          : `2027-${String(random.int(1, 12)).padStart(2, '0')}-${String(random.int(1, 28)).padStart(2, '0')}`;
      case 'category':
        return random.pick(CATEGORIES.filter((c) => c !== task.category));
      default:
        throw new Error(`no value for ${field}`);
    }
  }

  function newSubtask(device: SimDevice, task: Task, time: Date): Subtask {
    const subtask: Subtask = {
      id: randomUuid(random),
      task_id: task.id,
      title: tag(device),
      completed: 0,
      sort_order: nextSortOrder(task.subtasks),
      created_at: time.toISOString(),
    };
    oracle.subtaskOwner.set(subtask.id, device.name);
    return subtask;
  }

  /** Fields changed on a task: the board copy is changed in place, as the views do. */
  function changeFields(device: SimDevice, task: Task, count: number): string[] {
    const fields = random.shuffle(ownFields(device)).slice(0, count);
    for (const field of fields) (task as unknown as Record<string, unknown>)[field] = newValue(device, field, task);
    return fields;
  }

  const deferKey = (device: SimDevice, taskId: string) => `${device.name}|${taskId}`;

  function noteLaterEdits(device: SimDevice, task: Task, fields: readonly string[]): void {
    const open = deferred.get(deferKey(device, task.id));
    if (!open) return;
    for (const field of fields)
      open.laterEdits.set(field, JSON.stringify((task as unknown as Record<string, unknown>)[field] ?? null));
  }

  // One edit through the save path; false when there was nothing to edit.
  async function edit(device: SimDevice): Promise<boolean> {
    const time = tick();
    const insert = (
      kind: Parameters<typeof device.db.insertLocalCommand>[0],
      taskId: string,
      subtaskId: string | null,
      payload: unknown,
    ) => device.run(() => device.db.insertLocalCommand(kind, taskId, subtaskId, payload, time));
    // Tasks with a conflict left open are edited more often: their later edits must survive.
    const openHere = device.board.filter((task) => deferred.has(deferKey(device, task.id)));
    const task =
      openHere.length > 0 && random.chance(0.4)
        ? random.pick(openHere)
        : device.board.length > 0
          ? random.pick(device.board)
          : undefined;
    const roll = random.next();

    if (!task || (roll < 0.15 && device.board.length < MAX_TASKS)) {
      const stamp = time.toISOString();
      const created: Task = {
        id: randomUuid(random),
        title: tag(device),
        body: tag(device),
        category: random.pick(CATEGORIES),
        due_date: null,
        scheduled_date: null,
        important: 0,
        urgent: 0,
        completed: 0,
        sort_order: device.board.length === 0 ? 0 : Math.min(...device.board.map((t) => t.sort_order)) - 1,
        created_at: stamp,
        updated_at: stamp,
        subtasks: [],
      };
      for (let i = random.int(0, 3); i > 0; i -= 1) created.subtasks.push(newSubtask(device, created, time));
      if (created.subtasks.length > 0) created.completed = completedFromSubtasks(created.subtasks);
      await insert('create_task', created.id, null, detached(created));
      device.board.unshift(detached(created));
      oracle.writeTask(device.name, created, [
        'title',
        'body',
        'category',
        'due_date',
        'scheduled_date',
        'important',
        'urgent',
        'sort_order',
      ]);
      for (const subtask of created.subtasks)
        oracle.writeSubtask(device.name, subtask, ['title', 'completed', 'sort_order']);
      return true;
    }

    if (roll < 0.4) {
      // The row's own controls: one or two fields, saved without subtasks.
      const fields = changeFields(device, task, random.int(1, 2));
      task.updated_at = time.toISOString();
      await insert('update_task', task.id, null, { ...detached(task), subtasks: [] });
      oracle.writeTask(device.name, task, fields);
      noteLaterEdits(device, task, fields);
      return true;
    }

    if (roll < 0.6) {
      // The editor: a copy of the task, a field and the subtasks changed, saved whole.
      const copy = detached(task);
      const fields = changeFields(device, copy, random.int(0, 1));
      const mine = ownSubtasks(device, copy);
      const touched: Subtask[] = [];
      const subRoll = random.next();
      if (subRoll < 0.35 || mine.length === 0) {
        const added = newSubtask(device, copy, time);
        copy.subtasks.push(added);
        touched.push(added);
      } else if (subRoll < 0.5 && mayDelete) {
        const gone = random.pick(mine);
        copy.subtasks = copy.subtasks.filter((s) => s.id !== gone.id);
        oracle.deletedSubtasks.add(gone.id);
      } else {
        const retitled = random.pick(mine);
        retitled.title = tag(device);
        touched.push(retitled);
      }
      copy.updated_at = time.toISOString();
      if (copy.subtasks.length > 0) copy.completed = completedFromSubtasks(copy.subtasks);
      await insert('update_details', copy.id, null, copy);
      device.board[device.board.findIndex((t) => t.id === copy.id)] = detached(copy);
      oracle.writeTask(device.name, copy, fields);
      for (const subtask of touched)
        oracle.writeSubtask(
          device.name,
          subtask,
          subtask.created_at === copy.updated_at ? ['title', 'completed', 'sort_order'] : ['title'],
        );
      noteLaterEdits(device, copy, fields);
      return true;
    }

    if (roll < 0.72) {
      if (task.completed === 1) return false;
      const added = newSubtask(device, task, time);
      task.subtasks.push(added);
      task.completed = 0;
      await insert('create_subtask', task.id, null, detached(added));
      oracle.writeSubtask(device.name, added, ['title', 'completed', 'sort_order']);
      return true;
    }

    if (roll < 0.85) {
      const mine = ownSubtasks(device, task);
      if (mine.length === 0) return false;
      const subtask = random.pick(mine);
      const field = random.chance(0.5) ? 'title' : 'completed';
      if (field === 'title') subtask.title = tag(device);
      else subtask.completed = subtask.completed === 1 ? 0 : 1;
      task.completed = completedFromSubtasks(task.subtasks);
      await insert('update_subtask', task.id, subtask.id, detached(subtask));
      oracle.writeSubtask(device.name, subtask, [field]);
      return true;
    }

    if (!mayDelete) return false;
    if (roll < 0.93) {
      const mine = task.subtasks;
      if (mine.length === 0) return false;
      const gone = random.pick(mine);
      task.subtasks.splice(task.subtasks.indexOf(gone), 1);
      if (task.subtasks.length > 0) task.completed = completedFromSubtasks(task.subtasks);
      await insert('delete_subtask', task.id, gone.id, null);
      oracle.deletedSubtasks.add(gone.id);
      return true;
    }
    device.board = device.board.filter((t) => t.id !== task.id);
    await insert('delete_task', task.id, null, null);
    oracle.deletedTasks.add(task.id);
    return true;
  }

  async function reorder(device: SimDevice): Promise<boolean> {
    if (random.chance(0.5)) {
      if (mode === 'disjoint' && device.name !== 'A') return false;
      if (device.board.length < 2) return false;
      const ids = random.shuffle(device.board.map((t) => t.id));
      await device.run(() => device.db.updateTaskOrder(ids));
      ids.forEach((id, index) => {
        const task = boardTask(device, id)!;
        task.sort_order = index;
        oracle.write(device.name, `${id}|sort_order`, index);
      });
      return true;
    }
    const task = device.board.length > 0 ? random.pick(device.board) : undefined;
    if (!task) return false;
    const mine = ownSubtasks(device, task);
    if (mine.length < 2) return false;
    const ids = random.shuffle(mine.map((s) => s.id));
    await device.run(() => device.db.updateSubtaskOrder(task.id, ids));
    ids.forEach((id, index) => {
      const subtask = task.subtasks.find((s) => s.id === id)!;
      subtask.sort_order = index;
      oracle.writeSubtask(device.name, subtask, ['sort_order']);
    });
    return true;
  }

  function randomChoices(conflict: SyncConflict, keepLocal: boolean): ConflictChoices {
    const choices: ConflictChoices = {};
    for (const path of conflict.paths) choices[path] = keepLocal || random.chance(0.5) ? 'local' : 'remote';
    return choices;
  }

  // Without duplicate detection, a push whose reply was lost and on which
  // another device wrote before the repeat cannot be told from a foreign
  // write: the repeat meets this device's own earlier value as the remote
  // side, and the conflict stands for the user, who keeps the newer value.
  const ownWriteConflicts = new Set<string>();
  function againstOwnEarlierWrite(device: SimDevice, conflict: SyncConflict): boolean {
    if (dedup || !conflict.remote || !conflict.local) return false;
    return conflict.paths.every((path) => {
      if (!ownFields(device).includes(path)) return false;
      const remote = JSON.stringify((conflict.remote as Record<string, unknown>)[path] ?? null);
      return oracle.fields.get(`${conflict.taskId}|${path}`)?.values.has(remote) ?? false;
    });
  }

  async function resolve(state: DeviceState, conflict: SyncConflict): Promise<void> {
    const { device } = state;
    what = `${device.name} resolves ${conflict.taskId} over ${conflict.paths.join(',')}`;
    const later = deferred.get(deferKey(device, conflict.taskId));
    deferred.delete(deferKey(device, conflict.taskId));
    const choices = randomChoices(conflict, ownWriteConflicts.has(deferKey(device, conflict.taskId)));
    await device.run(() => device.engine.resolveConflictWithChoices(account.id, conflict, choices));
    oracle.resolvedTasks.add(conflict.taskId);
    figures.resolutions += 1;
    await device.reloadBoard();
    await check(state);
    // Choosing the cloud's version of the whole task gives up this device's
    // version, edits made while the conflict was open included.
    const wholeRemote = conflict.paths.includes('task') && choices.task === 'remote';
    if (later && !wholeRemote) await checkLaterEdits(device, later, conflict.paths);
  }

  /** Fields edited while the conflict was open, and outside the paths the user decided, keep those edits. */
  async function checkLaterEdits(device: SimDevice, later: Deferred, decided: readonly string[]): Promise<void> {
    const rows = await device.select<{ payload: string }>('SELECT payload FROM task_payloads WHERE task_id=$1', [
      later.taskId,
    ]);
    const now = rows.length > 0 ? parsePayload<Payload>(rows[0].payload) : null;
    if (!now) return;
    for (const [field, value] of later.laterEdits) {
      if (decided.includes(field)) continue;
      // Edited and edited back: nothing changed here, and the other side's change may stand.
      const recorded = later.recordedLocal as Record<string, unknown> | null;
      if (recorded && JSON.stringify(recorded[field] ?? null) === value) continue;
      const kept = JSON.stringify((now as Record<string, unknown>)[field] ?? null);
      if (kept !== value)
        fail(
          `an edit of ${field} made while the conflict of ${later.taskId} was open was lost: ${value} became ${kept}`,
        );
    }
  }

  function onlySortOrdersDiffer(conflict: SyncConflict): boolean {
    const strip = (payload: Payload | null): Payload | null => {
      if (!payload) return null;
      const { sort_order: _order, subtasks, ...rest } = payload as Payload & { subtasks?: Subtask[] };
      return {
        ...rest,
        subtasks: (subtasks ?? []).map(({ sort_order: _subtaskOrder, ...subtask }) => subtask),
      } as unknown as Payload;
    };
    return (
      !!conflict.base &&
      mergeTask(strip(conflict.base), strip(conflict.local), strip(conflict.remote)).kind === 'merged'
    );
  }

  async function handleConflicts(state: DeviceState, allowDefer: boolean): Promise<void> {
    const { device } = state;
    const conflicts = await device.run(() => device.engine.listConflicts());
    // A conflict that a later pulled change settled is gone: the edits made
    // while it was open must be in the task it left; edits after that are
    // pushed as usual and may be superseded by the next writer.
    for (const [key, open] of deferred) {
      if (key !== deferKey(device, open.taskId) || conflicts.some((c) => c.taskId === open.taskId)) continue;
      deferred.delete(key);
      await checkLaterEdits(device, open, []);
    }
    for (const conflict of conflicts) {
      const key = `${device.name}|${conflict.taskId}|${conflict.paths.join(',')}`;
      if (!seenConflicts.has(key)) {
        seenConflicts.add(key);
        figures.conflicts += 1;
        // With a server that drops sort orders, a subtask added on both sides
        // (this device's own, pushed through a lost reply) or a remote
        // deletion of an untouched task still differ in sort orders alone
        // and are kept as a conflict for the user: only the merge without
        // sort orders tells whether the sides really differ.
        const ownWrite = mode === 'disjoint' && againstOwnEarlierWrite(device, conflict);
        if (ownWrite) ownWriteConflicts.add(deferKey(device, conflict.taskId));
        if (mode === 'disjoint' && !ownWrite && !(legacy && onlySortOrdersDiffer(conflict))) {
          const sides = conflict.paths.map((path) => {
            const of = (payload: Payload | null) =>
              JSON.stringify(payload ? (payload as Record<string, unknown>)[path] : null);
            return `${path}: base ${of(conflict.base)}, local ${of(conflict.local)}, remote ${of(conflict.remote)}`;
          });
          fail(`a conflict was recorded in a disjoint run: ${conflict.taskId} over ${sides.join('; ')}`);
        }
      }
      const open = deferred.get(deferKey(device, conflict.taskId));
      if (open && open.stepsLeft > 0 && allowDefer) continue;
      if (!open && allowDefer && random.chance(0.3)) {
        deferred.set(deferKey(device, conflict.taskId), {
          taskId: conflict.taskId,
          stepsLeft: random.int(2, 8),
          laterEdits: new Map(),
          recordedLocal: conflict.local,
        });
        figures.deferredResolutions += 1;
        continue;
      }
      await resolve(state, conflict);
    }
  }

  async function armFault(device: SimDevice): Promise<boolean> {
    const queued = await device.select<{ task_id: string }>(
      'SELECT task_id FROM sync_outbox ORDER BY sequence LIMIT 1',
    );
    const faults: Record<string, unknown>[] = [
      { kind: 'status', status: 500, body: 'Internal Server Error', path: '/v1/tasks/', method: 'POST' },
      { kind: 'status', status: 500, body: 'Internal Server Error', path: '/v1/changes' },
      { kind: 'status', status: 503, body: 'Service Unavailable', path: '/v1/history/' },
      { kind: 'drop-after-commit', path: '/v1/tasks/', method: 'POST', skip: random.int(0, 2) },
      { kind: 'repeat-changes', path: '/v1/changes', overlap: random.int(1, 5) },
    ];
    if (mode === 'overlap' && queued.length > 0) {
      // The third writer always sets the body (else it appends a line of its own).
      const patch = random.chance(0.5)
        ? { urgent: random.int(0, 1), body: `T#${++counter}` }
        : { title: `T#${++counter}`, body: `T#${++counter}` };
      faults.push({
        kind: 'third-writer',
        path: `/v1/tasks/${queued[0].task_id}/operations`,
        patch,
        times: random.int(1, 4),
      });
      for (const [field, value] of Object.entries(patch)) oracle.write('T', `${queued[0].task_id}|${field}`, value);
    }
    const fault = random.pick(faults);
    what += ` with fault ${JSON.stringify(fault)}`;
    await control(server, 'POST', 'faults', fault);
    return fault.kind !== 'repeat-changes';
  }

  async function syncRun(
    state: DeviceState,
    options: { faults: boolean; allowDefer: boolean },
  ): Promise<SyncRunResult | null> {
    const { device } = state;
    what = `${device.name} sync`;
    const mayFail = options.faults && random.chance(0.25) ? await armFault(device) : false;
    let interrupted = false;
    let budget = Infinity;
    if (options.faults && random.chance(0.1)) {
      budget = random.int(0, 5);
      what += ` stopped after ${budget} checks`;
    }
    let applied = false;
    figures.syncRuns += 1;
    let result: SyncRunResult | null = null;
    try {
      result = await device.run(() =>
        device.engine.syncAll(account.id, account.access_token, {
          mayContinue: () => {
            if (budget <= 0) interrupted = true;
            budget -= 1;
            return !interrupted;
          },
          onApplying: (applying) => {
            if (applying) applied = true;
          },
          onTaskWritten: (taskId) => device.showWrittenTask(taskId),
          onStep: async (stepName) => {
            if (stepName === 'pull') await device.reloadBoard();
            // An edit made while the run goes on, between its push and its pull.
            if (stepName === 'push' && options.faults && editsDuringRuns && random.chance(0.1)) {
              what += ' with an edit after the push';
              try {
                if (await edit(device)) figures.operations += 1;
              } catch {
                figures.refusedEdits += 1;
                await device.reloadBoard();
              }
            }
          },
        }),
      );
    } catch (error) {
      figures.failedRuns += 1;
      if (!mayFail && !interrupted)
        fail(`C7 a run without a fault failed: ${error instanceof Error ? error.message : String(error)}`);
      if (applied) await device.reloadBoard();
    } finally {
      await control(server, 'DELETE', 'faults');
    }
    await check(state);
    await handleConflicts(state, options.allowDefer);
    return result;
  }

  try {
    for (step = 1; step <= options.steps; step += 1) {
      for (const open of deferred.values()) open.stepsLeft -= 1;
      const state = random.pick(devices);
      const { device } = state;
      const roll = random.next();
      if (roll < 0.62) {
        what = `${device.name} edit`;
        try {
          if (await edit(device)) figures.operations += 1;
        } catch (error) {
          // A write the database refused changes nothing; the page would reload.
          figures.refusedEdits += 1;
          what += ` refused: ${error instanceof Error ? error.message : String(error)}`;
          await device.reloadBoard();
        }
        await check(state);
      } else if (roll < 0.7) {
        what = `${device.name} reorder`;
        if (await reorder(device)) figures.operations += 1;
        await check(state);
      } else {
        await syncRun(state, { faults: true, allowDefer: true });
      }
    }

    what = 'quiescence';
    let settled = false;
    for (let round = 1; round <= QUIESCENCE_ROUNDS && !settled; round += 1) {
      figures.convergenceRounds = round;
      let quiet = true;
      for (const state of devices) {
        what = `quiescence round ${round}, ${state.device.name}`;
        const result = await syncRun(state, { faults: false, allowDefer: false });
        quiet &&=
          !!result &&
          result.pushed === 0 &&
          !result.historyUploaded &&
          result.historyReceived === 0 &&
          result.conflicts.length === 0;
      }
      const head = await serverState(server, account.id);
      const left = [
        ...(await checkSettled(devices[0].device, head, legacy)),
        ...(await checkSettled(devices[1].device, head, legacy)),
      ];
      settled = quiet && left.length === 0;
    }
    step = options.steps + 1;
    what = 'final checks';
    const state = await serverState(server, account.id);
    const failures: string[] = [];
    for (const { device } of devices) failures.push(...(await checkSettled(device, state, legacy)));
    if (!settled && failures.length === 0) failures.push(`not settled after ${QUIESCENCE_ROUNDS} rounds`);
    failures.push(...checkServerLog(state, dedup));
    for (const { device } of devices) failures.push(...(await checkHistoryCopies(device, state)));
    for (const { device } of devices) {
      const result = await device.run(() => device.engine.syncAll(account.id, account.access_token));
      if (result.historyUploaded || result.historyReceived !== 0 || result.pushed !== 0 || result.pending !== 0) {
        failures.push(`${device.name}: C5 a run after settling moved ${JSON.stringify(result)}`);
      }
    }
    failures.push(...checkNoLostEdit(oracle, state.tasks, mode));
    if (failures.length > 0) fail(`${failures.length} failed checks:\n${failures.slice(0, 5).join('\n')}`);
    const injected = await control<{ injected: Record<string, number> }>(server, 'GET', 'faults');
    figures.faults = Object.values(injected.injected).reduce((sum, n) => sum + n, 0);
    return figures;
  } catch (error) {
    if (error instanceof ScenarioFailure || error instanceof InvariantFailure) throw error;
    throw new ScenarioFailure(
      `seed ${seed} (${mode}) step ${step} [${what}]: ${error instanceof Error ? (error.stack ?? error.message) : String(error)}`,
    );
  } finally {
    for (const { device } of devices) await device.stop().catch(() => undefined);
  }
}

/** C6: every final value against what was written. */
function checkNoLostEdit(
  oracle: Oracle,
  tasks: Record<string, { task: Payload | null }>,
  mode: ScenarioMode,
): string[] {
  const failures: string[] = [];
  for (const [key, record] of oracle.fields) {
    const [taskId, second, third] = key.split('|');
    const task = tasks[taskId]?.task ?? null;
    const deleted = oracle.deletedTasks.has(taskId);
    const resolved = oracle.resolvedTasks.has(taskId);
    if (!task) {
      if (!deleted && !resolved) failures.push(`C6 task ${taskId} was lost`);
      continue;
    }
    let final: unknown;
    if (third === undefined) {
      final = (task as Record<string, unknown>)[second];
    } else {
      const subtask = (task.subtasks as unknown as Record<string, unknown>[]).find((s) => s.id === second);
      if (!subtask) {
        if (!oracle.deletedSubtasks.has(second) && !deleted && !resolved)
          failures.push(`C6 subtask ${second} of ${taskId} was lost`);
        continue;
      }
      final = subtask[third];
    }
    // A server without sort orders keeps none; nothing to compare.
    if (final === undefined && (second === 'sort_order' || third === 'sort_order')) continue;
    const text = JSON.stringify(final ?? null);
    const exact = mode === 'disjoint' || (record.writers.size === 1 && !deleted && !resolved);
    if (exact && text !== record.last)
      failures.push(`C6 ${key} ends as ${text}, last written ${record.last} by ${[...record.writers].join('+')}`);
    if (!record.values.has(text) && !(third === 'completed'))
      failures.push(`C6 ${key} ends as ${text}, which nobody wrote`);
  }
  for (const [taskId, entry] of Object.entries(tasks)) {
    const task = entry.task as (Payload & { subtasks: { completed: number }[] }) | null;
    if (task && task.subtasks.length > 0 && task.completed !== completedFromSubtasks(task.subtasks as never)) {
      failures.push(`C6 task ${taskId} has completed=${task.completed} against its subtasks`);
    }
  }
  return failures;
}
