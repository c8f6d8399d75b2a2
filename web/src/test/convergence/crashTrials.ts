import { SqlDatabase } from '../../native';
import { completedFromSubtasks } from '../../board/boardLogic';
import type { Task } from '../../board/types';
import { parsePayload, type Payload } from '../../sync/payload';
import { createSyncClient, NO_CONNECTION } from '../../sync/syncClient';
import type { ConflictChoices } from '../../sync/taskMerge';
import { control, createAccount, type TestServer } from '../syncDevices';
import { createSimDevice, type SimDevice } from './device';
import { checkSettled, checkStep, samePayload, serverState } from './invariants';
import { createRandom, randomUuid, type Random } from './random';

// Crash trials: the test host is killed (SIGKILL) at a random point of an
// import of the local space, a sync run or a clear of the local space, and
// started again on the same folder. Every file must pass SQLite's integrity
// check, every edit the program had saved must still be there, and the
// device must get to the end of the interrupted work after the restart.
// A sync run is killed inside a request to the host, or between two of the
// run's native commands: a decision the page stores in more than one of them
// must leave a state the next run can go on from wherever it stops. One kind
// of run meets the rare path of a repeated push (a lost reply on a server
// that does not recognise a repeat, another device's write on top) so that
// those kills reach it.

export type CrashKind = 'import' | 'sync' | 'clear' | 'repeat';

export interface CrashFigures {
  trials: number;
  /** Hosts actually killed (a trial whose work ended before its kill closes the host instead). */
  kills: number;
  /** Trials whose kill came before the work was done, per kind. */
  interrupted: Record<CrashKind, number>;
  /** Trials whose work was done first, per kind (killed afterwards or not killed at all). */
  completed: Record<CrashKind, number>;
  /** Kills that landed between two native commands of a sync run, the one before answered and the next not sent. */
  between: number;
}

export class CrashTrialFailure extends Error {}

const KINDS: CrashKind[] = ['import', 'sync', 'clear', 'repeat'];

function sampleTask(random: Random, index: number): Task {
  const id = randomUuid(random);
  const stamp = new Date(Date.parse('2026-12-13T08:00:00.000Z') + index * 1000).toISOString();
  const subtasks = Array.from({ length: random.int(0, 3) }, (_, order) => ({
    id: randomUuid(random),
    task_id: id,
    title: `sub ${index}.${order}`,
    completed: random.int(0, 1) as 0 | 1,
    sort_order: order,
    created_at: stamp,
  }));
  return {
    id,
    title: `task ${index}`,
    body: `body ${index}`,
    category: random.pick(['work', 'life', 'study', null] as const),
    due_date: null,
    scheduled_date: random.chance(0.3) ? '2026-12-13' : null,
    important: random.int(0, 1) as 0 | 1,
    urgent: random.int(0, 1) as 0 | 1,
    completed: subtasks.length > 0 ? completedFromSubtasks(subtasks) : 0,
    sort_order: -index,
    created_at: stamp,
    updated_at: stamp,
    subtasks,
  };
}

async function payloads(device: SimDevice): Promise<Map<string, Payload>> {
  const rows = await device.select<{ task_id: string; payload: string }>('SELECT task_id,payload FROM task_payloads');
  return new Map(rows.map((row) => [row.task_id, parsePayload(row.payload)!]));
}

function samePayloads(a: Map<string, Payload>, b: Map<string, Payload>): boolean {
  return a.size === b.size && [...a].every(([id, payload]) => samePayload(payload, b.get(id)));
}

/** The tasks as an import copies them: subtask ids are never kept, so they are left out. */
function asImported(tasks: Map<string, Payload>): Map<string, Payload> {
  const copies = new Map<string, Payload>();
  for (const [id, payload] of tasks) {
    const copy = JSON.parse(JSON.stringify(payload)) as Payload;
    for (const subtask of copy.subtasks as unknown as Record<string, unknown>[]) delete subtask.id;
    copies.set(id, copy);
  }
  return copies;
}

/** The first task that differs, for the failure message. */
function firstDifference(a: Map<string, Payload>, b: Map<string, Payload>): string {
  for (const [id, payload] of a) {
    if (!samePayload(payload, b.get(id)))
      return `${JSON.stringify(payload)} against ${JSON.stringify(b.get(id) ?? null)}`;
  }
  return `${a.size} against ${b.size} tasks`;
}

/** SQLite's integrity check of one file through the host's SQL bridge. */
async function integrity(device: SimDevice, url: string): Promise<string> {
  return device.run(async () => {
    const db = await SqlDatabase.load(url, { autoCreate: false });
    try {
      const rows = await db.select<Record<string, string>>('PRAGMA integrity_check');
      return rows.map((row) => Object.values(row).join(' ')).join('; ');
    } finally {
      await db.close().catch(() => undefined);
    }
  });
}

/**
 * Starts a killed host again and opens its account space: the account file
 * must pass SQLite's check and the invariants hold against the server.
 */
async function restartIntoAccount(device: SimDevice, server: TestServer, accountId: string): Promise<string[]> {
  await device.start();
  const result = await integrity(device, device.accountUrl!);
  if (result !== 'ok') return [`the account file fails the integrity check: ${result}`];
  await device.openAccountSpace();
  return checkStep(device, await serverState(server, accountId), false, { lastCursor: 0 });
}

/** How one kill went: whether the host was killed at all, and whether that came before the work was done. */
interface KillOutcome {
  killed: boolean;
  interrupted: boolean;
  /** The native commands of the work sent before the kill, or all of them when it was not killed. */
  commands: number;
}

/** Where a kill lands: inside the work by time or by request, or right before one of its native commands. */
type KillPoint = { delayMs: number; atCall?: number } | { beforeCommand: number };

/**
 * Runs `work`, killing the host `delayMs` after its start or at its `atCall`-th
 * request to the host, whichever comes first, or right before its
 * `beforeCommand`-th native command is sent (the previous one answered),
 * unless the work is done by then. A host that was not killed is closed as
 * a quit would close it, so that only one host ever runs on the device's
 * folder.
 */
async function killDuring(device: SimDevice, work: () => Promise<unknown>, point: KillPoint): Promise<KillOutcome> {
  let killing: Promise<void> | null = null;
  let finished = false;
  let commands = 0;
  const kill = () => {
    if (!killing && !finished) killing = device.kill();
  };
  const start = device.hostCalls;
  let timer: ReturnType<typeof setTimeout> | undefined;
  if ('beforeCommand' in point) {
    device.observer = {
      before: async () => {
        if (commands + 1 === point.beforeCommand) {
          kill();
          await killing;
          return;
        }
        commands += 1;
      },
    };
  } else {
    const atCall = point.atCall ?? Infinity;
    device.onHostCall = (count) => {
      if (count - start >= atCall) kill();
    };
    timer = setTimeout(kill, point.delayMs);
  }
  try {
    await work();
    finished = true;
  } catch (error) {
    if (!killing) throw error;
  } finally {
    clearTimeout(timer);
    device.onHostCall = null;
    device.observer = null;
  }
  if (killing) {
    await killing;
    // The last reply may have arrived just before the kill: then the work was done first.
    return { killed: true, interrupted: !finished, commands };
  }
  await device.close();
  return { killed: false, interrupted: false, commands };
}

export async function runCrashTrials(server: TestServer, seed: number, trials: number): Promise<CrashFigures> {
  const random = createRandom(seed);
  const figures: CrashFigures = {
    trials: 0,
    kills: 0,
    interrupted: { import: 0, sync: 0, clear: 0, repeat: 0 },
    completed: { import: 0, sync: 0, clear: 0, repeat: 0 },
    between: 0,
  };
  // How long each kind of work takes here, so kills land inside it.
  const estimate = { import: 30, sync: 200, clear: 15 };
  const calls = { sync: 40 };
  // The most native commands a sync run of each kind sent; kills between
  // them go through the moments before each in turn.
  const commands = { sync: 8, repeat: 6 };
  const nextCommand = { sync: 1, repeat: 1 };
  const beforeCommand = (kind: 'sync' | 'repeat') => {
    const at = nextCommand[kind];
    nextCommand[kind] = (at % commands[kind]) + 1;
    return at;
  };
  let syncTrials = 0;
  const count = (outcome: KillOutcome, kind: CrashKind) => {
    if (outcome.killed) figures.kills += 1;
    figures[outcome.interrupted ? 'interrupted' : 'completed'][kind] += 1;
  };

  for (let trial = 1; trial <= trials; trial += 1) {
    const kind = KINDS[(trial - 1) % KINDS.length];
    await control(server, 'POST', 'config', {
      dedupOperations: kind !== 'repeat',
      legacyOrdering: false,
      cursorMode: 'head',
    });
    const account = await createAccount(server, `crash${seed >>> 0}x${trial}`);
    const device = await createSimDevice('D', server, account);
    let what = 'setup';
    const fail = (text: string): never => {
      throw new CrashTrialFailure(
        `crash trial seed ${seed} trial ${trial} (${kind}) [${what}]: ${text}\n${device.host.stderr()}`,
      );
    };
    try {
      figures.trials += 1;
      const most = kind === 'repeat' ? 5 : kind === 'sync' ? 12 : 40;
      const tasks = Array.from({ length: random.int(3, most) }, (_, i) => sampleTask(random, i));

      if (kind === 'import' || kind === 'clear') {
        await device.openLocalSpace();
        for (const task of tasks)
          await device.run(() => device.db.insertLocalCommand('create_task', task.id, null, task));
        const local = await payloads(device);
        if (local.size !== tasks.length) fail(`the local space holds ${local.size} of ${tasks.length} tasks`);

        if (kind === 'import') {
          const prepared = (await device.call('prepare_account_space', { accountId: account.id })) as {
            databaseUrl: string;
          };
          const delay = random.next() * estimate.import * 1.3;
          what = `import killed after ${delay.toFixed(1)} ms`;
          const began = performance.now();
          const outcome = await killDuring(device, () => device.call('import_local_space', { accountId: account.id }), {
            delayMs: delay,
          });
          if (!outcome.interrupted) estimate.import = (estimate.import + (performance.now() - began)) / 2;
          count(outcome, 'import');
          await device.start();
          for (const url of ['sqlite:notes.db', prepared.databaseUrl]) {
            const result = await integrity(device, url);
            if (result !== 'ok') fail(`${url} fails the integrity check: ${result}`);
          }
          await device.openLocalSpace();
          if (!samePayloads(await payloads(device), local)) fail('the local space changed');
          await device.openAccountSpace();
          const imported = asImported(await payloads(device));
          if (imported.size !== 0 && !samePayloads(imported, asImported(local)))
            fail(`the account space holds part of the import: ${imported.size} of ${local.size}`);
          what = 'import after the restart';
          if (imported.size === 0) {
            const again = performance.now();
            await device.call('import_local_space', { accountId: account.id });
            estimate.import = (estimate.import + (performance.now() - again)) / 2;
          }
          const done = asImported(await payloads(device));
          if (!samePayloads(done, asImported(local)))
            fail(`the account space lacks imported tasks: ${firstDifference(asImported(local), done)}`);
          what = 'sync after the import';
          await device.run(() => device.engine.syncAll(account.id, account.access_token));
          const failures = await checkSettled(device, await serverState(server, account.id), false);
          if (failures.length > 0) fail(failures.join('\n'));
        } else {
          const summary = await device.call('inspect_local_space', {});
          const delay = random.next() * estimate.clear * 1.3;
          what = `clear killed after ${delay.toFixed(1)} ms`;
          const began = performance.now();
          const outcome = await killDuring(device, () => device.call('clear_local_space', { expected: summary }), {
            delayMs: delay,
          });
          if (!outcome.interrupted) estimate.clear = (estimate.clear + (performance.now() - began)) / 2;
          count(outcome, 'clear');
          await device.start();
          const result = await integrity(device, 'sqlite:notes.db');
          if (result !== 'ok') fail(`notes.db fails the integrity check: ${result}`);
          await device.openLocalSpace();
          const after = await payloads(device);
          if (after.size !== 0 && !samePayloads(after, local))
            fail(`the clear left ${after.size} of ${local.size} tasks`);
          what = 'clear after the restart';
          if (after.size !== 0) {
            const expected = await device.call('inspect_local_space', {});
            const again = performance.now();
            await device.call('clear_local_space', { expected });
            estimate.clear = (estimate.clear + (performance.now() - again)) / 2;
          }
          const left = (await device.call('inspect_local_space', {})) as { taskCount: number; subtaskCount: number };
          if (left.taskCount !== 0 || left.subtaskCount !== 0)
            fail(`the local space still holds ${JSON.stringify(left)}`);
        }
      } else if (kind === 'sync') {
        // A device in step with the server; another writer changes titles,
        // this device changes bodies and marks, then a run is killed.
        await device.openAccountSpace();
        for (const task of tasks)
          await device.run(() => device.db.insertLocalCommand('create_task', task.id, null, task));
        await device.run(() => device.engine.syncAll(account.id, account.access_token));
        const other = createSyncClient({ baseUrl: server.url });
        const state = await serverState(server, account.id);
        const titles = new Map<string, string>();
        for (const task of random.shuffle(tasks).slice(0, random.int(1, tasks.length))) {
          for (let n = random.int(1, 3); n > 0; n -= 1) {
            const entry = state.tasks[task.id];
            const next = { ...(entry.task as Payload), title: `other ${trial}.${task.id.slice(0, 4)}.${n}` };
            const outcome = await other.pushOperation(
              account.access_token,
              task.id,
              randomUuid(random),
              entry.revision,
              next,
              async () => undefined,
            );
            entry.revision = outcome.result.revision;
            entry.task = next;
            titles.set(task.id, next.title);
          }
        }
        await device.reloadBoard();
        const bodies = new Map<string, string>();
        for (const task of random.shuffle(device.board).slice(0, random.int(1, device.board.length))) {
          task.body = `mine ${trial}.${task.id.slice(0, 4)}`;
          task.urgent = task.urgent === 1 ? 0 : 1;
          await device.run(() =>
            device.db.insertLocalCommand('update_task', task.id, null, {
              ...JSON.parse(JSON.stringify(task)),
              subtasks: [],
            }),
          );
          bodies.set(task.id, task.body);
        }
        // Every other run is killed between two of its native commands.
        syncTrials += 1;
        const atCall = random.int(1, calls.sync);
        const delay = random.next() * estimate.sync * 1.3;
        const point: KillPoint =
          syncTrials % 2 === 0 ? { beforeCommand: beforeCommand('sync') } : { delayMs: delay, atCall };
        what =
          'beforeCommand' in point
            ? `sync killed before its native command ${point.beforeCommand}`
            : `sync killed at host request ${atCall} or after ${delay.toFixed(1)} ms`;
        const callsBefore = device.hostCalls;
        const began = performance.now();
        const outcome = await killDuring(
          device,
          () => device.run(() => device.engine.syncAll(account.id, account.access_token)),
          point,
        );
        if (!outcome.interrupted) {
          estimate.sync = (estimate.sync + (performance.now() - began)) / 2;
          calls.sync = Math.max(4, device.hostCalls - callsBefore);
          commands.sync = Math.max(commands.sync, outcome.commands);
        } else if ('beforeCommand' in point) figures.between += 1;
        count(outcome, 'sync');
        const failures = await restartIntoAccount(device, server, account.id);
        if (failures.length > 0) fail(failures.join('\n'));
        const now = await payloads(device);
        for (const [id, body] of bodies) {
          if ((now.get(id) as Record<string, unknown> | undefined)?.body !== body)
            fail(`the saved edit of ${id} is lost: ${JSON.stringify(now.get(id))}`);
        }
        what = 'sync after the restart';
        const again = performance.now();
        const callsAgain = device.hostCalls;
        await device.run(() => device.engine.syncAll(account.id, account.access_token));
        estimate.sync = (estimate.sync + (performance.now() - again)) / 2;
        calls.sync = Math.max(4, Math.round((calls.sync + device.hostCalls - callsAgain) / 2));
        await device.run(() => device.engine.syncAll(account.id, account.access_token));
        const settled = await serverState(server, account.id);
        const left = await checkSettled(device, settled, false);
        if (left.length > 0) fail(left.join('\n'));
        for (const [id, body] of bodies) {
          if ((settled.tasks[id].task as Record<string, unknown>).body !== body)
            fail(`the server lacks the edit of ${id}`);
        }
        for (const [id, title] of titles) {
          if ((settled.tasks[id].task as Record<string, unknown>).title !== title)
            fail(`the other writer's title of ${id} is lost`);
        }
      } else {
        // This device adds a subtask to a task and deletes it again; the
        // push of the first of the two rows is committed and its reply lost,
        // on a server that does not recognise a repeated push. Another
        // device takes the subtask from the server, renames it and retitles
        // the task, and this device edits bodies meanwhile. The run that
        // repeats the push meets a conflict to store against a write of its
        // own, and is killed before one of its native commands.
        await device.openAccountSpace();
        for (const task of tasks)
          await device.run(() => device.db.insertLocalCommand('create_task', task.id, null, task));
        await device.run(() => device.engine.syncAll(account.id, account.access_token));
        const target = random.pick(tasks);
        const added = {
          id: randomUuid(random),
          task_id: target.id,
          title: `added ${trial}`,
          completed: 0,
          sort_order: target.subtasks.length,
          created_at: target.created_at,
        };
        await device.run(() => device.db.insertLocalCommand('create_subtask', target.id, null, added));
        await device.run(() => device.db.insertLocalCommand('delete_subtask', target.id, added.id));
        what = 'the push whose reply is lost';
        await control(server, 'POST', 'faults', {
          kind: 'drop-after-commit',
          path: `/v1/tasks/${target.id}/operations`,
          method: 'POST',
        });
        const lost = await device
          .run(() => device.engine.syncAll(account.id, account.access_token))
          .then(
            () => null,
            (error: unknown) => error,
          );
        await control(server, 'DELETE', 'faults');
        if (!(lost instanceof Error) || lost.message !== NO_CONNECTION)
          fail(`the run whose reply was dropped ended with ${String(lost)}`);
        const entry = (await serverState(server, account.id)).tasks[target.id];
        const held = entry.task as Payload & { subtasks: { id: string; title: string }[] };
        if (!held.subtasks.some((subtask) => subtask.id === added.id))
          fail('the push whose reply was lost is not on the server');
        const title = `other ${trial}`;
        const next = {
          ...held,
          title,
          subtasks: held.subtasks.map((subtask) =>
            subtask.id === added.id ? { ...subtask, title: `renamed ${trial}` } : subtask,
          ),
        };
        const other = createSyncClient({ baseUrl: server.url });
        await other.pushOperation(
          account.access_token,
          target.id,
          randomUuid(random),
          entry.revision,
          next as unknown as Payload,
          async () => undefined,
        );
        await device.reloadBoard();
        const bodies = new Map<string, string>();
        for (const task of random.shuffle(device.board).slice(0, random.int(0, device.board.length))) {
          task.body = `mine ${trial}.${task.id.slice(0, 4)}`;
          await device.run(() =>
            device.db.insertLocalCommand('update_task', task.id, null, {
              ...JSON.parse(JSON.stringify(task)),
              subtasks: [],
            }),
          );
          bodies.set(task.id, task.body);
        }
        const point = { beforeCommand: beforeCommand('repeat') };
        what = `the repeat killed before its native command ${point.beforeCommand}`;
        const outcome = await killDuring(
          device,
          () => device.run(() => device.engine.syncAll(account.id, account.access_token)),
          point,
        );
        if (!outcome.interrupted) commands.repeat = Math.max(commands.repeat, outcome.commands);
        else figures.between += 1;
        count(outcome, 'repeat');
        const failures = await restartIntoAccount(device, server, account.id);
        if (failures.length > 0) fail(failures.join('\n'));
        what = 'sync after the restart';
        await device.run(() => device.engine.syncAll(account.id, account.access_token));
        // The other device's edits are here now, or in a conflict the user is shown.
        for (const conflict of await device.run(() => device.engine.listConflicts())) {
          if (conflict.taskId !== target.id || conflict.remote?.title !== title)
            fail(`a conflict that does not show the other device's write: ${JSON.stringify(conflict)}`);
          const choices: ConflictChoices = {};
          for (const path of conflict.paths) choices[path] = random.chance(0.5) ? 'local' : 'remote';
          what = `resolving ${JSON.stringify(choices)}`;
          await device.run(() => device.engine.resolveConflictWithChoices(account.id, conflict, choices));
        }
        what = 'sync after the resolution';
        await device.run(() => device.engine.syncAll(account.id, account.access_token));
        await device.run(() => device.engine.syncAll(account.id, account.access_token));
        const settled = await serverState(server, account.id);
        const left = await checkSettled(device, settled, false);
        if (left.length > 0) fail(left.join('\n'));
        if ((settled.tasks[target.id].task as Record<string, unknown>).title !== title)
          fail(`the other device's title of ${target.id} is lost: ${JSON.stringify(settled.tasks[target.id].task)}`);
        for (const [id, body] of bodies) {
          if ((settled.tasks[id].task as Record<string, unknown>).body !== body)
            fail(`the edit of ${id} saved before the kill is lost`);
        }
      }
    } catch (error) {
      if (error instanceof CrashTrialFailure) throw error;
      fail(error instanceof Error ? (error.stack ?? error.message) : String(error));
    } finally {
      await device.stop().catch(() => undefined);
    }
  }
  return figures;
}
