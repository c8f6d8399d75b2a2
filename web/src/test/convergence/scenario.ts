import { completedFromSubtasks } from '../../board/boardLogic';
import { detached } from '../../board/commandWriter';
import { nextSortOrder } from '../../board/useListEdits';
import type { Subtask, SyncConflict, Task, TaskCategory } from '../../board/types';
import { parsePayload, subtasksOf, type Payload } from '../../sync/payload';
import type { SyncRunResult } from '../../sync/syncEngine';
import { QUEUED_ROW_CHANGED } from '../../sync/syncStore';
import { subtaskTarget, valueAtPath } from '../../sync/conflictPaths';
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
  type ServerChange,
} from './invariants';
import { COMPLETED, KnowledgeOracle, subtaskKey, TASK_KEYS, taskKey, type Writer } from './oracle';
import { LocalPlaces, placeKey } from './places';
import { createRandom, randomUuid } from './random';
import { expectResolution, resolutionDifferences } from './resolution';

// A seeded random scenario of two devices of one account: edits of every kind
// through the page's real save path (command rows, so the schema's triggers
// run), reorders, sync runs (some stopped part-way, some meeting a fault of
// the server), conflicts resolved with random choices (some left open while
// the task is edited further), then a quiescence phase. The invariants run
// after every command and run, every resolution is checked against the
// user's choices, and the knowledge oracle (oracle.ts) checks every final
// value against the writes each device had seen when it wrote.
//
// Disjoint mode: A writes only title, important, due_date and the task
// order; B only body, urgent, scheduled_date and category; each writes only
// the subtasks it created; nothing is deleted. Every key then has one writer,
// so its final value must be that writer's last, and no conflict may ever be
// recorded. Overlap mode: both write everything and delete.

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
  /** The most tasks a board holds before edits stop creating tasks: fewer tasks, more edits meet. */
  tasks?: number;
  /** How often a conflict is left open for a few steps while the task is edited further (0.3). */
  defer?: number;
  /** With edits during runs, how often a run is edited between its push and its pull (0.1). */
  pushEdits?: number;
  /**
   * A subtask in conflict over a field is deleted here after its siblings
   * are checked off, and the conflict resolved at once with the cloud's side:
   * the subtask comes back and decides the task's completion. Only A adds
   * subtasks to tasks that exist, so B's suggestions hold none it cannot check off.
   */
  returns?: boolean;
  /**
   * A subtask just added is often deleted again by the device's next edit,
   * before the two rows are pushed, and a push's reply is often lost after
   * the server committed it: the push is sent again with both rows queued.
   * A subtask in conflict as a whole is then often deleted while the
   * conflict is open, and a task whose last subtask is deleted often checked
   * off at once.
   */
  takesBack?: boolean;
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
  /** Edits made between a run's decision to write a task and that write. */
  editsInsideWrites: number;
  /** Native writes refused because such an edit came first. */
  refusedWrites: number;
  /** Those of them that were resolutions. */
  refusedResolutions: number;
  /** Writes of the third writer that reached the server. */
  thirdWrites: number;
  /** Keys (task and subtask fields, existence) whose final value the oracle checked. */
  keysChecked: number;
  /** Ticks of tasks without subtasks, and those the other device's next edit was led to. */
  plainTicks: number;
  /** Edits saved between two reads of a resolution. */
  editsBetweenReads: number;
  /** Subtasks of an open conflict changed the other way (deleted, or a field edited) before its resolution. */
  subtasksChangedInConflict: number;
  /** Checks of a task's or subtask's local place after a write of the server's version (no sort orders kept). */
  placesChecked: number;
}

const TASK_FIELDS_OF: Record<ScenarioMode, Record<string, readonly string[]>> = {
  disjoint: { A: ['title', 'important', 'due_date'], B: ['body', 'urgent', 'scheduled_date', 'category'] },
  overlap: {
    A: ['title', 'body', 'important', 'urgent', 'due_date', 'scheduled_date', 'category'],
    B: ['title', 'body', 'important', 'urgent', 'due_date', 'scheduled_date', 'category'],
  },
};
const CATEGORIES: (TaskCategory | null)[] = [null, 'work', 'life', 'study'];
const QUIESCENCE_ROUNDS = 8;

interface Deferred {
  taskId: string;
  stepsLeft: number;
}

export class ScenarioFailure extends Error {
  /** The step the failure was found at (steps + 1 for the final checks). */
  constructor(
    message: string,
    readonly step: number,
  ) {
    super(message);
  }
}

/** What a native write says when an edit was saved after the run decided it. */
const REFUSALS_AFTER_AN_EDIT = [QUEUED_ROW_CHANGED, '本机仍有待同步修改，不能覆盖云端任务'];

interface DeviceState {
  device: SimDevice;
  cursor: DeviceCursor;
}

export async function runScenario(server: TestServer, options: ScenarioOptions): Promise<ScenarioFigures> {
  const { seed, mode } = options;
  const legacy = options.legacy ?? false;
  const dedup = options.dedup ?? true;
  const editsDuringRuns = options.editsDuringRuns ?? false;
  const maxTasks = options.tasks ?? 15;
  const deferChance = options.defer ?? 0.3;
  const pushEditChance = options.pushEdits ?? 0.1;
  const returns = options.returns ?? false;
  // Taking back is deleting: only where devices delete.
  const takesBack = (options.takesBack ?? false) && mode === 'overlap';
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
    editsInsideWrites: 0,
    refusedWrites: 0,
    refusedResolutions: 0,
    thirdWrites: 0,
    keysChecked: 0,
    plainTicks: 0,
    editsBetweenReads: 0,
    subtasksChangedInConflict: 0,
    placesChecked: 0,
  };
  const subtaskOwner = new Map<string, string>();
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
  // The server runs in this process: the oracle reads its change log directly.
  const space = (server.state as unknown as { spaces: Map<string, { changes: ServerChange[] }> }).spaces.get(
    account.id,
  );
  const oracle = new KnowledgeOracle(
    legacy,
    () => space?.changes ?? [],
    () => `step ${step} [${what}]`,
    dedup,
  );
  const writer = (device: SimDevice) => device.name as Writer;

  let step = 0;
  let what = 'start';
  const fail = (text: string): never => {
    throw new ScenarioFailure(
      `seed ${seed} (${mode}${legacy ? ', legacy' : ''}${dedup ? '' : ', no dedup'}${editsDuringRuns ? ', edits during runs' : ''}${takesBack ? ', takes back' : ''}) step ${step} [${what}]: ${text}`,
      step,
    );
  };

  // Without sort orders on the server, each device's places are its own.
  const places = legacy ? new LocalPlaces() : null;
  const placeFailures: string[] = [];

  async function check(state: DeviceState): Promise<void> {
    const failures = await checkStep(state.device, await serverState(server, account.id), legacy, state.cursor);
    failures.push(...placeFailures.splice(0));
    if (failures.length > 0) fail(failures.join('\n'));
  }

  const boardTask = (device: SimDevice, id: string) => device.board.find((task) => task.id === id);
  const ownFields = (device: SimDevice) => TASK_FIELDS_OF[mode][device.name];
  const mayDelete = mode === 'overlap';

  function ownSubtasks(device: SimDevice, task: Task): Subtask[] {
    return mode === 'disjoint' ? task.subtasks.filter((s) => subtaskOwner.get(s.id) === device.name) : task.subtasks;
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
    subtaskOwner.set(subtask.id, device.name);
    return subtask;
  }

  /** Fields changed on a task: the board copy is changed in place, as the views do. */
  function changeFields(device: SimDevice, task: Task, count: number): string[] {
    const fields = random.shuffle(ownFields(device)).slice(0, count);
    for (const field of fields) (task as unknown as Record<string, unknown>)[field] = newValue(device, field, task);
    return fields;
  }

  const deferKey = (device: SimDevice, taskId: string) => `${device.name}|${taskId}`;

  const taskEntries = (task: Task, fields: readonly string[]): [string, unknown][] =>
    fields.map((field) => [taskKey(task.id, field), (task as unknown as Record<string, unknown>)[field]]);
  const subtaskEntries = (subtask: Subtask, fields: readonly string[]): [string, unknown][] =>
    fields.map((field) => [
      subtaskKey(subtask.task_id, subtask.id, field),
      (subtask as unknown as Record<string, unknown>)[field],
    ]);
  const createdSubtask = (subtask: Subtask): [string, unknown][] => [
    [subtaskKey(subtask.task_id, subtask.id, 'exists'), true],
    ...subtaskEntries(subtask, ['title', 'completed', 'sort_order']),
  ];

  /**
   * The versions of every task this device holds now: any of them may be
   * pushed later. After a local edit the queued rows count too: an edit of
   * several statements (a reorder) queues the task between them as well.
   */
  async function noteVersions(device: SimDevice, taskIds: readonly string[], edited = false): Promise<void> {
    const rows = await device.select<{ task_id: string; payload: string }>('SELECT task_id,payload FROM task_payloads');
    for (const row of rows) oracle.holds(writer(device), row.task_id, parsePayload(row.payload));
    for (const id of taskIds) if (!rows.some((row) => row.task_id === id)) oracle.holds(writer(device), id, null);
    if (!edited) return;
    for (const row of await device.select<{ operation_id: string; task_id: string; task_payload: string | null }>(
      'SELECT operation_id,task_id,task_payload FROM sync_outbox',
    )) {
      oracle.holds(writer(device), row.task_id, parsePayload(row.task_payload));
      oracle.queued(writer(device), row.task_id, row.operation_id, false);
    }
  }

  /** After a native write of a task: the row it left queued holds what the device knows now. */
  async function noteRequeued(device: SimDevice, taskId: string): Promise<void> {
    await noteVersions(device, [taskId]);
    for (const row of await device.select<{ operation_id: string }>(
      'SELECT operation_id FROM sync_outbox WHERE task_id=$1',
      [taskId],
    ))
      oracle.queued(writer(device), taskId, row.operation_id, true);
  }

  // A task one device just edited, for the other device's next edit to meet.
  const meetings = new Map<string, string>();
  const meetingSubtasks = new Map<string, string>();
  /** The subtask each device added last, for its next edit to take back. */
  const justAdded = new Map<string, [string, string]>();
  const otherName = (device: SimDevice) => (device.name === 'A' ? 'B' : 'A');
  const meet = (device: SimDevice, taskId: string) => meetings.set(otherName(device), taskId);

  let lastEdited: string | null = null;
  /** One edit that the database took: its writes, made with what the device held of the task. */
  async function wrote(device: SimDevice, taskId: string, entries: [string, unknown][]): Promise<void> {
    lastEdited = taskId;
    oracle.write(writer(device), taskId, entries);
    await noteVersions(device, [taskId], true);
    await places?.edited(device, taskId);
  }

  // One edit through the save path; false when there was nothing to edit.
  // `prefer` names a task to edit more often than the others.
  async function edit(device: SimDevice, prefer: string | null = null): Promise<boolean> {
    prefer ??= meetings.get(device.name) ?? null;
    meetings.delete(device.name);
    const metSubtask = meetingSubtasks.get(device.name) ?? null;
    meetingSubtasks.delete(device.name);
    const time = tick();
    const insert = (
      kind: Parameters<typeof device.db.insertLocalCommand>[0],
      taskId: string,
      subtaskId: string | null,
      payload: unknown,
    ) => device.run(() => device.db.insertLocalCommand(kind, taskId, subtaskId, payload, time));
    const takeBack = justAdded.get(device.name);
    justAdded.delete(device.name);
    const takenBack = takeBack && random.chance(0.6) ? boardTask(device, takeBack[0]) : undefined;
    const gone = takenBack?.subtasks.find((s) => s.id === takeBack![1]);
    if (takenBack && gone) {
      takenBack.subtasks.splice(takenBack.subtasks.indexOf(gone), 1);
      if (takenBack.subtasks.length > 0) takenBack.completed = completedFromSubtasks(takenBack.subtasks);
      await insert('delete_subtask', takenBack.id, gone.id, null);
      await wrote(device, takenBack.id, [[subtaskKey(takenBack.id, gone.id, 'exists'), false]]);
      return true;
    }
    // Tasks with a conflict left open are edited more often: their later edits must survive.
    const openHere = device.board.filter((task) => deferred.has(deferKey(device, task.id)));
    const preferred = prefer ? boardTask(device, prefer) : undefined;
    const task =
      preferred && random.chance(0.7)
        ? preferred
        : openHere.length > 0 && random.chance(0.4)
          ? random.pick(openHere)
          : device.board.length > 0
            ? random.pick(device.board)
            : undefined;
    const roll = random.next();

    if (!task || (roll < 0.15 && device.board.length < maxTasks)) {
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
      // Many tasks have no subtasks: their check box is then a field of its own.
      for (let i = random.chance(0.4) ? 0 : random.int(1, 3); i > 0; i -= 1)
        created.subtasks.push(newSubtask(device, created, time));
      if (created.subtasks.length > 0) created.completed = completedFromSubtasks(created.subtasks);
      await insert('create_task', created.id, null, detached(created));
      device.board.unshift(detached(created));
      // Creation writes every field, but any later write by a device that
      // has seen the task supersedes it: it makes no field concurrent.
      await wrote(device, created.id, [
        [taskKey(created.id, 'exists'), true],
        ...taskEntries(created, created.subtasks.length === 0 ? [...TASK_KEYS, COMPLETED] : TASK_KEYS),
        ...created.subtasks.flatMap(createdSubtask),
      ]);
      return true;
    }

    // The row's check box: the task done or open again, and every subtask
    // with it, saved whole as the board saves it. Mostly a task without
    // subtasks, whose completion is a field of its own, and the other device
    // is then led to edit the same task: the merge must keep the tick. In
    // the disjoint mode the check box is A's, on tasks without subtasks only.
    const plain = device.board.filter((t) => t.subtasks.length === 0);
    const tickable = mayDelete ? device.board : device.name === 'A' ? plain : [];
    if (roll >= 0.3 && roll < 0.4 && tickable.length > 0) {
      const ticked = plain.length > 0 && random.chance(0.7) ? random.pick(plain) : random.pick(tickable);
      if (ticked.subtasks.length === 0) {
        figures.plainTicks += 1;
        meet(device, ticked.id);
      }
      const copy = detached(ticked);
      copy.completed = copy.completed === 1 ? 0 : 1;
      for (const subtask of copy.subtasks) subtask.completed = copy.completed;
      copy.updated_at = time.toISOString();
      await insert('update_details', copy.id, null, copy);
      device.board[device.board.findIndex((t) => t.id === copy.id)] = detached(copy);
      await wrote(
        device,
        copy.id,
        copy.subtasks.length === 0
          ? [[taskKey(copy.id, COMPLETED), copy.completed]]
          : copy.subtasks.flatMap((subtask) => subtaskEntries(subtask, ['completed'])),
      );
      return true;
    }

    if (roll < 0.4) {
      // The row's own controls: one or two fields, saved without subtasks.
      const fields = changeFields(device, task, random.int(1, 2));
      task.updated_at = time.toISOString();
      await insert('update_task', task.id, null, { ...detached(task), subtasks: [] });
      await wrote(device, task.id, taskEntries(task, fields));
      return true;
    }

    if (roll < 0.6) {
      // The editor: a copy of the task, a field and the subtasks changed, saved whole.
      // A task without subtasks often keeps none: its check box stays a field of its own.
      const copy = detached(task);
      const keepPlain = copy.subtasks.length === 0 && random.chance(0.5);
      const fields = changeFields(device, copy, keepPlain ? 1 : random.int(0, 1));
      const mine = ownSubtasks(device, copy);
      const touched: Subtask[] = [];
      const removed: Subtask[] = [];
      const subRoll = random.next();
      if (keepPlain) {
        // Only the field.
      } else if ((subRoll < 0.35 || mine.length === 0) && !(returns && device.name === 'B')) {
        const added = newSubtask(device, copy, time);
        copy.subtasks.push(added);
        touched.push(added);
      } else if (subRoll < 0.5 && mayDelete) {
        const gone = random.pick(mine);
        copy.subtasks = copy.subtasks.filter((s) => s.id !== gone.id);
        removed.push(gone);
      } else {
        const retitled = random.pick(mine);
        retitled.title = tag(device);
        touched.push(retitled);
      }
      copy.updated_at = time.toISOString();
      if (copy.subtasks.length > 0) copy.completed = completedFromSubtasks(copy.subtasks);
      await insert('update_details', copy.id, null, copy);
      device.board[device.board.findIndex((t) => t.id === copy.id)] = detached(copy);
      await wrote(device, copy.id, [
        ...taskEntries(copy, fields),
        ...touched.flatMap((subtask) =>
          subtask.created_at === copy.updated_at ? createdSubtask(subtask) : subtaskEntries(subtask, ['title']),
        ),
        ...removed.map((gone): [string, unknown] => [subtaskKey(copy.id, gone.id, 'exists'), false]),
      ]);
      const added = touched.find((subtask) => subtask.created_at === copy.updated_at);
      if (takesBack && added) justAdded.set(device.name, [copy.id, added.id]);
      return true;
    }

    if (roll < 0.72) {
      if (task.completed === 1 || (task.subtasks.length === 0 && random.chance(0.5))) return false;
      if (returns && device.name === 'B') return false;
      const added = newSubtask(device, task, time);
      task.subtasks.push(added);
      task.completed = 0;
      await insert('create_subtask', task.id, null, detached(added));
      await wrote(device, task.id, createdSubtask(added));
      if (takesBack) justAdded.set(device.name, [task.id, added.id]);
      return true;
    }

    if (roll < 0.85) {
      const mine = ownSubtasks(device, task);
      if (mine.length === 0) return false;
      // The subtask the other device just edited, most of the time: the two edits meet on it.
      const met = mine.find((s) => s.id === metSubtask) ?? null;
      const subtask = met && random.chance(0.7) ? met : random.pick(mine);
      if (mode === 'overlap') {
        meet(device, task.id);
        meetingSubtasks.set(otherName(device), subtask.id);
      }
      // Titles meet as a field conflict; two ticks of one subtask agree.
      const field = (returns && subtask === met) || random.chance(0.5) ? 'title' : 'completed';
      if (field === 'title') subtask.title = tag(device);
      else subtask.completed = subtask.completed === 1 ? 0 : 1;
      task.completed = completedFromSubtasks(task.subtasks);
      await insert('update_subtask', task.id, subtask.id, detached(subtask));
      await wrote(device, task.id, subtaskEntries(subtask, [field]));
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
      await wrote(device, task.id, [[subtaskKey(task.id, gone.id, 'exists'), false]]);
      // The last step gone, the task is often checked off at once.
      if (takesBack && task.subtasks.length === 0 && task.completed === 0 && random.chance(0.6)) {
        const copy = detached(task);
        copy.completed = 1;
        copy.updated_at = tick().toISOString();
        await insert('update_details', copy.id, null, copy);
        device.board[device.board.findIndex((t) => t.id === copy.id)] = detached(copy);
        await wrote(device, copy.id, [[taskKey(copy.id, COMPLETED), 1]]);
      }
      return true;
    }
    device.board = device.board.filter((t) => t.id !== task.id);
    await insert('delete_task', task.id, null, null);
    // Deleting a task deletes the subtasks it has here.
    await wrote(device, task.id, [
      [taskKey(task.id, 'exists'), false],
      ...task.subtasks.map((subtask): [string, unknown] => [subtaskKey(task.id, subtask.id, 'exists'), false]),
    ]);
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
        // A task whose place did not change is not written.
        if (task.sort_order !== index) oracle.write(writer(device), id, [[taskKey(id, 'sort_order'), index]]);
        task.sort_order = index;
      });
      await noteVersions(device, ids, true);
      await places?.reordered(device);
      return true;
    }
    const task = device.board.length > 0 ? random.pick(device.board) : undefined;
    if (!task) return false;
    const mine = ownSubtasks(device, task);
    if (mine.length < 2) return false;
    const ids = random.shuffle(mine.map((s) => s.id));
    await device.run(() => device.db.updateSubtaskOrder(task.id, ids));
    const moved: [string, unknown][] = [];
    ids.forEach((id, index) => {
      const subtask = task.subtasks.find((s) => s.id === id)!;
      if (subtask.sort_order !== index) moved.push([subtaskKey(task.id, id, 'sort_order'), index]);
      subtask.sort_order = index;
    });
    await wrote(device, task.id, moved);
    return true;
  }

  function randomChoices(conflict: SyncConflict, keepLocal: boolean, oneSide: boolean): ConflictChoices {
    const choices: ConflictChoices = {};
    const side = random.chance(0.5) ? 'local' : 'remote';
    for (const path of conflict.paths)
      choices[path] = keepLocal ? 'local' : oneSide ? side : random.chance(0.5) ? 'local' : 'remote';
    return choices;
  }

  // Without duplicate detection, a push whose reply was lost and on which
  // another device wrote before the repeat cannot be told from a foreign
  // write: the repeat meets this device's own earlier value as the remote
  // side, and the conflict stands for the user, who keeps the newer value.
  // The same holds for a field of a subtask this device made.
  const ownWriteConflicts = new Set<string>();
  function againstOwnEarlierWrite(device: SimDevice, conflict: SyncConflict): boolean {
    if (dedup || !conflict.remote || !conflict.local) return false;
    return conflict.paths.every((path) => {
      const target = subtaskTarget(path);
      const key = target
        ? target.field !== null && subtaskOwner.get(target.id) === device.name
          ? subtaskKey(conflict.taskId, target.id, target.field)
          : null
        : ownFields(device).includes(path)
          ? taskKey(conflict.taskId, path)
          : null;
      if (!key) return false;
      const remote = JSON.stringify(valueAtPath(conflict.remote, path) ?? null);
      return oracle.valuesWrittenBy(writer(device), key).has(remote);
    });
  }

  async function taskNow(device: SimDevice, taskId: string): Promise<Payload | null> {
    const rows = await device.select<{ payload: string }>('SELECT payload FROM task_payloads WHERE task_id=$1', [
      taskId,
    ]);
    return rows.length > 0 ? parsePayload<Payload>(rows[0].payload) : null;
  }

  async function resolve(
    state: DeviceState,
    conflict: SyncConflict,
    editsInside: boolean,
    cloudSide = false,
  ): Promise<void> {
    const { device } = state;
    what = `${device.name} resolves ${conflict.taskId} over ${conflict.paths.join(',')}`;
    deferred.delete(deferKey(device, conflict.taskId));
    // A conflict whose subtask was changed the other way meanwhile is
    // resolved with one side on every path, either side as often.
    const key = deferKey(device, conflict.taskId);
    const oneSide = changedInConflict.delete(key);
    const choices = cloudSide
      ? Object.fromEntries(conflict.paths.map((path) => [path, 'remote' as const]))
      : randomChoices(conflict, ownWriteConflicts.has(key), oneSide);
    what += ` choosing ${JSON.stringify(choices)}`;
    const [{ remote_revision: remoteRevision }] = await device.select<{ remote_revision: number }>(
      'SELECT remote_revision FROM sync_conflicts WHERE task_id=$1',
      [conflict.taskId],
    );
    const before = await taskNow(device, conflict.taskId);
    const expected = expectResolution(conflict, choices, before);
    returningPlaces = new Map();
    for (const sub of (expected.task?.subtasks ?? []) as { id: unknown; sort_order?: unknown }[])
      if (Number.isInteger(sub.sort_order))
        returningPlaces.set(placeKey(conflict.taskId, String(sub.id)), Number(sub.sort_order));
    const inside: EditsInsideWrites | null = editsInside
      ? { device, edited: new Set(), refused: null, resolving: conflict.taskId, reads: 0 }
      : null;
    editsInsideWrites = inside;
    // The resolution reads the file in more than one request, and the page
    // waits on each: a save of the user can land between them, as before
    // the native write.
    if (inside && device.observer)
      device.observer.reading = async () => {
        const reads = (inside.reads ?? 0) + 1;
        if (reads <= 0) return;
        inside.reads = reads;
        if (reads < 2 || !random.chance(0.35)) return;
        inside.reads = -1;
        figures.editsBetweenReads += 1;
        await editInside(device, conflict.taskId, `between the resolution's reads`);
      };
    try {
      await device.run(() => device.engine.resolveConflictWithChoices(account.id, conflict, choices));
    } catch (error) {
      // An edit saved between the resolution's read of the task and its
      // write sends it back; the conflict stays open.
      const message = error instanceof Error ? error.message : String(error);
      const refused = editsInsideWrites?.refused === conflict.taskId && editsInsideWrites.edited.has(conflict.taskId);
      if (!refused || message !== QUEUED_ROW_CHANGED) throw error;
      figures.refusedWrites += 1;
      figures.refusedResolutions += 1;
      await device.reloadBoard();
      await check(state);
      return;
    } finally {
      editsInsideWrites = null;
      returningPlaces = undefined;
      if (device.observer) delete device.observer.reading;
    }
    figures.resolutions += 1;
    // A resolution that went through an edit saved inside it is the choices
    // over the task with that edit: the edit is one of the later edits, and
    // must not be lost.
    const atWrite = inside?.atWrite;
    const wanted = atWrite === undefined ? expected : expectResolution(conflict, choices, atWrite);
    const differences = resolutionDifferences(wanted, await taskNow(device, conflict.taskId), legacy);
    if (differences.length > 0)
      fail(
        `R1 the resolution of ${conflict.taskId} is not what was chosen: ${differences.join('; ')}\n` +
          `conflict ${JSON.stringify(conflict)}\ntask before ${JSON.stringify(before)}` +
          (atWrite === undefined ? '' : `\ntask with the edit saved inside it ${JSON.stringify(atWrite)}`),
      );
    oracle.resolve(writer(device), conflict.taskId, Number(remoteRevision), wanted.decided);
    await noteRequeued(device, conflict.taskId);
    await device.reloadBoard();
    await check(state);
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

  /** The subtasks a conflict names that this device still has, with the field named (null: as a whole). */
  function subtasksInConflict(device: SimDevice, conflict: SyncConflict): { id: string; field: string | null }[] {
    const task = boardTask(device, conflict.taskId);
    if (!task) return [];
    return conflict.paths.flatMap((path) => {
      const target = subtaskTarget(path);
      return target && task.subtasks.some((s) => s.id === target.id) ? [target] : [];
    });
  }

  const changedInConflict = new Set<string>();
  async function changeSubtaskInConflict(
    device: SimDevice,
    taskId: string,
    target: { id: string; field: string | null },
  ): Promise<boolean> {
    const task = boardTask(device, taskId);
    const subtask = task?.subtasks.find((s) => s.id === target.id);
    if (!task || !subtask) return false;
    // A subtask in conflict as a whole is taken back too, where steps are.
    const takenBack = target.field === null && takesBack && random.chance(0.5);
    if (target.field !== null || takenBack) {
      // Often the other subtasks are checked off first: the subtask's
      // return by a choice then decides the task's completion.
      if (!takenBack && (returns || random.chance(0.9)))
        for (const other of task.subtasks) {
          if (other === subtask || other.completed === 1) continue;
          other.completed = 1;
          task.completed = completedFromSubtasks(task.subtasks);
          const at = tick();
          await device.run(() =>
            device.db.insertLocalCommand('update_subtask', task.id, other.id, detached(other), at),
          );
          await wrote(device, task.id, subtaskEntries(other, ['completed']));
        }
      const time = tick();
      task.subtasks.splice(task.subtasks.indexOf(subtask), 1);
      if (task.subtasks.length > 0) task.completed = completedFromSubtasks(task.subtasks);
      await device.run(() => device.db.insertLocalCommand('delete_subtask', task.id, subtask.id, null, time));
      await wrote(device, task.id, [[subtaskKey(task.id, subtask.id, 'exists'), false]]);
      return true;
    }
    const field = random.chance(0.5) ? 'title' : 'completed';
    if (field === 'title') subtask.title = tag(device);
    else subtask.completed = subtask.completed === 1 ? 0 : 1;
    task.completed = completedFromSubtasks(task.subtasks);
    const time = tick();
    await device.run(() =>
      device.db.insertLocalCommand('update_subtask', task.id, subtask.id, detached(subtask), time),
    );
    await wrote(device, task.id, subtaskEntries(subtask, [field]));
    return true;
  }

  /** The change above, counted; a write the database refused changes nothing and the page reloads. */
  async function changeCounted(
    device: SimDevice,
    taskId: string,
    target: { id: string; field: string | null },
  ): Promise<boolean> {
    try {
      const changed = await changeSubtaskInConflict(device, taskId, target);
      if (changed) {
        changedInConflict.add(deferKey(device, taskId));
        figures.operations += 1;
        figures.subtasksChangedInConflict += 1;
      }
      return changed;
    } catch {
      figures.refusedEdits += 1;
      await device.reloadBoard();
      return false;
    }
  }

  /**
   * Deletes an open subtask whose field is in conflict, with every sibling
   * checked off first, and resolves at once with the cloud's side: the
   * subtask comes back open and the task must open again. Only where every
   * subtask of the recorded merge is here to check off.
   */
  async function returnSubtask(
    state: DeviceState,
    conflict: SyncConflict,
    targets: { id: string; field: string | null }[],
    editsInside: boolean,
  ): Promise<boolean> {
    const { device } = state;
    const here = boardTask(device, conflict.taskId)?.subtasks ?? [];
    const recorded = subtasksOf(conflict.suggested);
    if (!recorded.every((s) => here.some((h) => h.id === s.id))) return false;
    const remote = subtasksOf(conflict.remote);
    const open = targets.filter(
      (target) =>
        target.field !== null &&
        remote.find((s) => s.id === target.id)?.completed === 0 &&
        recorded.find((s) => s.id === target.id)?.completed === 0,
    );
    if (open.length === 0 || !random.chance(0.8)) return false;
    what = `${device.name} deletes a subtask in conflict in ${conflict.taskId} and takes the cloud's side`;
    const changed = await changeCounted(device, conflict.taskId, random.pick(open));
    await check(state);
    await resolve(state, conflict, editsInside && !changed, changed);
    return true;
  }

  async function handleConflicts(state: DeviceState, allowDefer: boolean, editsInside: boolean): Promise<void> {
    const { device } = state;
    const conflicts = await device.run(() => device.engine.listConflicts());
    // A conflict that a later pulled change settled is gone; the oracle
    // follows the edits made while it was open to the end.
    for (const [key, open] of deferred) {
      if (key !== deferKey(device, open.taskId) || conflicts.some((c) => c.taskId === open.taskId)) continue;
      deferred.delete(key);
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
            const of = (payload: Payload | null) => JSON.stringify(valueAtPath(payload, path) ?? null);
            return `${path}: base ${of(conflict.base)}, local ${of(conflict.local)}, remote ${of(conflict.remote)}`;
          });
          fail(`a conflict was recorded in a disjoint run: ${conflict.taskId} over ${sides.join('; ')}`);
        }
      }
      const open = deferred.get(deferKey(device, conflict.taskId));
      if (open && open.stepsLeft > 0 && allowDefer) continue;
      // A conflict over a subtask is mostly left open while that subtask is
      // changed the other way here: deleted when a field of it is in
      // conflict, a field edited when it is in conflict as a whole.
      const subtaskTargets = mode === 'overlap' ? subtasksInConflict(device, conflict) : [];
      if (returns && !open && allowDefer && (await returnSubtask(state, conflict, subtaskTargets, editsInside)))
        continue;
      const chance = subtaskTargets.length > 0 ? Math.max(deferChance, 0.6) : deferChance;
      if (!open && allowDefer && random.chance(chance)) {
        deferred.set(deferKey(device, conflict.taskId), { taskId: conflict.taskId, stepsLeft: random.int(2, 8) });
        figures.deferredResolutions += 1;
        if (subtaskTargets.length > 0 && random.chance(0.8)) {
          what = `${device.name} changes a subtask in conflict in ${conflict.taskId}`;
          // An open subtask first: were it chosen back, the task's completion follows it.
          const open = subtaskTargets.filter((target) => {
            const recorded = subtasksOf(conflict.suggested).find((s) => s.id === target.id);
            return !recorded || recorded.completed === 0;
          });
          const target = random.pick(open.length > 0 ? open : subtaskTargets);
          const changed = await changeCounted(device, conflict.taskId, target);
          await check(state);
          // Often resolved at once, on the record the change was made against.
          if (changed && random.chance(0.5)) await resolve(state, conflict, editsInside);
        }
        continue;
      }
      await resolve(state, conflict, editsInside);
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
    }
    const fault =
      takesBack && random.chance(0.5)
        ? { kind: 'drop-after-commit', path: '/v1/tasks/', method: 'POST', skip: 0 }
        : random.pick(faults);
    what += ` with fault ${JSON.stringify(fault)}`;
    await control(server, 'POST', 'faults', fault);
    return fault.kind !== 'repeat-changes';
  }

  // Edits made while a run or a resolution has decided to write a task and
  // has not written it yet, as a save that was already on its way would
  // land: the native write must refuse rather than overwrite the edit.
  // The refusal is expected only for the task such an edit went to.
  interface EditsInsideWrites {
    device: SimDevice;
    edited: Set<string>;
    refused: string | null;
    /** A resolution's task as it was at the write, after an edit saved inside it. */
    atWrite?: Payload | null;
    /** The task a resolution resolves. */
    resolving?: string;
    /** A resolution's reads so far; -1 once the window for edits between them closed. */
    reads?: number;
  }
  let editsInsideWrites: EditsInsideWrites | null = null;
  /** The places of the subtasks the resolution being written brings back. */
  let returningPlaces: Map<string, number> | undefined;

  /** One edit saved inside a write of a task, preferring that task. */
  async function editInside(device: SimDevice, taskId: string, where: string): Promise<void> {
    const inside = editsInsideWrites;
    if (!inside) return;
    figures.editsInsideWrites += 1;
    what += ` with an edit ${where} of ${taskId}`;
    try {
      lastEdited = null;
      if (await edit(device, taskId)) figures.operations += 1;
      if (lastEdited) inside.edited.add(lastEdited);
      if (inside.resolving === taskId && lastEdited === taskId) inside.atWrite = await taskNow(device, lastEdited);
    } catch {
      figures.refusedEdits += 1;
      await device.reloadBoard();
    }
  }

  for (const { device } of devices) {
    device.observer = {
      pushing: (taskId, operation) =>
        oracle.pushing(
          writer(device),
          taskId,
          operation.operation_id,
          operation.base_revision,
          operation.task as Payload | null,
        ),
      before: async (cmd, args) => {
        if (editsInsideWrites?.device !== device) return;
        // The resolution's reads are over once it writes.
        editsInsideWrites.reads = -1;
        const writes =
          cmd === 'rebase_push_conflict' ||
          cmd === 'save_push_conflict' ||
          cmd === 'resolve_sync_conflict' ||
          (cmd === 'apply_pulled_change' && args.decision !== 'skip');
        if (!writes || !random.chance(0.15)) return;
        await editInside(device, String(args.taskId), `before ${cmd}`);
      },
      after: async (cmd, args, ok) => {
        // The task takes the server's version in: the device knows what it
        // holds from then on. A conflict only records it; the resolution
        // takes it in.
        if (!ok) {
          if (editsInsideWrites?.device === device) editsInsideWrites.refused = String(args.taskId);
          return;
        }
        const taskId = String(args.taskId);
        const wroteTask =
          cmd === 'rebase_push_conflict' ||
          cmd === 'resolve_sync_conflict' ||
          (cmd === 'apply_pulled_change' && (args.decision === 'apply' || args.decision === 'merge'));
        if (places && wroteTask)
          placeFailures.push(
            ...(await places.written(device, taskId, cmd === 'resolve_sync_conflict' ? returningPlaces : undefined)),
          );
        if (cmd === 'rebase_push_conflict') oracle.learn(writer(device), taskId, Number(args.remoteRevision));
        else if (cmd === 'apply_pulled_change' && (args.decision === 'apply' || args.decision === 'merge'))
          oracle.learn(writer(device), taskId, Number(args.revision));
        else return;
        await noteRequeued(device, taskId);
      },
    };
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
    editsInsideWrites = options.faults && editsDuringRuns ? { device, edited: new Set(), refused: null } : null;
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
            // Edits made while the run goes on, between its push and its
            // pull, mostly of one task: the pull meets its queued rows.
            if (stepName === 'push' && options.faults && editsDuringRuns && random.chance(pushEditChance)) {
              what += ' with edits after the push';
              let prefer: string | null = null;
              for (let n = random.int(1, 3); n > 0; n -= 1) {
                try {
                  lastEdited = null;
                  if (await edit(device, prefer)) figures.operations += 1;
                  prefer ??= lastEdited;
                } catch {
                  figures.refusedEdits += 1;
                  await device.reloadBoard();
                }
              }
            }
          },
        }),
      );
    } catch (error) {
      figures.failedRuns += 1;
      const message = error instanceof Error ? error.message : String(error);
      // An edit saved between the run's decision and its write makes the write refuse.
      const refused =
        !!editsInsideWrites?.refused &&
        editsInsideWrites.edited.has(editsInsideWrites.refused) &&
        REFUSALS_AFTER_AN_EDIT.includes(message);
      if (refused) figures.refusedWrites += 1;
      if (!mayFail && !interrupted && !refused) fail(`C7 a run without a fault failed: ${message}`);
      if (applied) await device.reloadBoard();
    } finally {
      editsInsideWrites = null;
      await control(server, 'DELETE', 'faults');
    }
    await check(state);
    await handleConflicts(state, options.allowDefer, options.faults && editsDuringRuns);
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
    failures.push(...placeFailures, ...oracle.check(state.tasks), ...checkCompletion(state.tasks));
    figures.keysChecked = oracle.figures().keys;
    figures.placesChecked = places?.checked ?? 0;
    figures.thirdWrites = oracle.thirdWrites;
    if (failures.length > 0) fail(`${failures.length} failed checks:\n${failures.slice(0, 5).join('\n')}`);
    const injected = await control<{ injected: Record<string, number> }>(server, 'GET', 'faults');
    figures.faults = Object.values(injected.injected).reduce((sum, n) => sum + n, 0);
    return figures;
  } catch (error) {
    if (error instanceof ScenarioFailure || error instanceof InvariantFailure) throw error;
    throw new ScenarioFailure(
      `seed ${seed} (${mode}) step ${step} [${what}]: ${error instanceof Error ? (error.stack ?? error.message) : String(error)}`,
      step,
    );
  } finally {
    for (const { device } of devices) await device.stop().catch(() => undefined);
  }
}

/** C6: a task's completion follows its subtasks. */
function checkCompletion(tasks: Record<string, { task: Payload | null }>): string[] {
  const failures: string[] = [];
  for (const [taskId, entry] of Object.entries(tasks)) {
    const task = entry.task as (Payload & { subtasks: { completed: number }[] }) | null;
    if (task && task.subtasks.length > 0 && task.completed !== completedFromSubtasks(task.subtasks as never)) {
      failures.push(`C6 task ${taskId} has completed=${task.completed} against its subtasks`);
    }
  }
  return failures;
}
