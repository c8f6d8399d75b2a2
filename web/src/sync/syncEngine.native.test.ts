// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../native';
import type { Task } from '../board/types';
import {
  control,
  createAccount,
  startDevice,
  startSyncServer,
  syncServerAvailable,
  nativeSyncAvailable,
  newTask,
  type Account,
  type Device,
  type TestServer,
} from '../test/syncDevices';
import { testHostProgram } from '../test/testHost';
import { createSyncClient, NO_CONNECTION } from './syncClient';
import { toTaskPayload, type Payload } from './payload';
import { createSyncEngine, EDITING_DURING_PUSH } from './syncEngine';
import { QUEUED_ROW_CHANGED } from './syncStore';

// The sync engine against the real native side (two test hosts as two
// devices of one account) and the loopback test server.

const program = testHostProgram();
const runnable = !!program && syncServerAvailable() && (await nativeSyncAvailable());
if (!runnable)
  console.warn(
    'Skipping the sync engine tests: they need norvel-test-host with the account and sync commands, and tests/server.',
  );

async function create(device: Device, task: Task): Promise<void> {
  await device.run(() => device.db.insertLocalCommand('create_task', task.id, null, task));
}

async function edit(device: Device, id: string, change: Partial<Task>): Promise<void> {
  const current = (await device.task(id))!;
  const next = { ...toTaskPayload(current)!, ...change };
  await device.run(() => device.db.insertLocalCommand('update_details', id, null, next));
}

async function remove(device: Device, id: string): Promise<void> {
  await device.run(() => device.db.insertLocalCommand('delete_task', id));
}

const LATER = '2026-12-14T09:30:00.000Z';

const outboxCount = async (device: Device) =>
  (await device.select<{ n: number }>('SELECT count(*) AS n FROM sync_outbox'))[0].n;

describe.skipIf(!runnable)('the sync engine against the native side and the test server', () => {
  let server: TestServer;
  let account: Account;
  let a: Device;
  let b: Device;

  beforeAll(async () => {
    server = await startSyncServer();
  });
  afterAll(() => server.close());
  beforeEach(async () => {
    server.reset();
    account = await createAccount(server);
    a = await startDevice('a', server, account);
    b = await startDevice('b', server, account);
  });
  afterEach(async () => {
    await a.stop();
    await b.stop();
    setTransport(null);
  });

  const serverTasks = () =>
    control<{ tasks: Record<string, { revision: number; task: Payload }> }>(
      server,
      'GET',
      `state?account=${account.id}`,
    );

  /** One task that both devices hold in step with the server. */
  async function sharedTask(title = 'shared'): Promise<Task> {
    const task = newTask(title);
    await create(a, task);
    await a.sync();
    await b.sync();
    expect((await b.task(task.id))?.title).toBe(title);
    return task;
  }

  /** A shared task whose title a and b changed apart: a pushed first, and b holds the conflict. */
  async function titlesInConflict(): Promise<Task> {
    const task = await sharedTask();
    await edit(a, task.id, { title: 'title from a' });
    await edit(b, task.id, { title: 'title from b' });
    await a.sync();
    await b.sync();
    return task;
  }

  /** A shared task edited on a, whose push a server without duplicate detection commits and whose reply is lost. */
  async function editWithLostReply(change: Partial<Task>): Promise<Task> {
    await control(server, 'POST', 'config', { dedupOperations: false });
    const task = await sharedTask();
    await edit(a, task.id, change);
    await control(server, 'POST', 'faults', { kind: 'drop-after-commit', path: '/v1/tasks/', method: 'POST' });
    await expect(a.sync()).rejects.toThrow(NO_CONNECTION);
    return task;
  }

  it('pushes an edit, skips its own echo without the overlay, and brings it to the other device', async () => {
    const task = newTask('写周报');
    await create(a, task);
    const overlay: boolean[] = [];
    const first = await a.sync({ onApplying: (on) => overlay.push(on) });
    expect(first).toMatchObject({ pushed: 1, pulled: 1, pending: 0, conflicts: [], historyUploaded: true });
    expect(overlay).toEqual([]);
    expect(await a.select('SELECT server_revision FROM sync_task_state')).toEqual([{ server_revision: 1 }]);
    expect(await a.select('SELECT change_cursor FROM sync_state')).toEqual([{ change_cursor: 1 }]);

    const second = await b.sync();
    expect(second).toMatchObject({ pushed: 0, pulled: 1, historyReceived: 1 });
    expect((await b.task(task.id))?.title).toBe('写周报');
    // The history digest the server computed is this device's own: nothing to upload again.
    expect((await a.sync()).historyUploaded).toBe(false);
  });

  it.each([
    ['with duplicate detection', true],
    ['without it (the repeat meets its own write)', false],
  ])('survives a reply lost after the server committed, %s', async (_name, dedup) => {
    await control(server, 'POST', 'config', { dedupOperations: dedup });
    const task = await sharedTask();
    await edit(a, task.id, { title: 'lost reply' });
    await control(server, 'POST', 'faults', { kind: 'drop-after-commit', path: '/v1/tasks/', method: 'POST' });
    await expect(a.sync()).rejects.toThrow(NO_CONNECTION);
    expect(await outboxCount(a)).toBe(1);

    const again = await a.sync();
    expect(again.conflicts).toEqual([]);
    expect(await outboxCount(a)).toBe(0);
    const state = await control<{ tasks: Record<string, { revision: number }> }>(
      server,
      'GET',
      `state?account=${account.id}`,
    );
    expect(state.tasks[task.id].revision).toBe(2);
    await b.sync();
    expect((await b.task(task.id))?.title).toBe('lost reply');
  });

  it.each([
    ['as it was sent', {}],
    ['edited since', { body: 'written after the lost reply' }],
  ])(
    'takes a creation whose reply was lost on a server without duplicate detection for committed: %s',
    async (_name, change) => {
      await control(server, 'POST', 'config', { dedupOperations: false });
      const task = newTask('created here');
      await create(a, task);
      await control(server, 'POST', 'faults', { kind: 'drop-after-commit', path: '/v1/tasks/', method: 'POST' });
      await expect(a.sync()).rejects.toThrow(NO_CONNECTION);
      if (Object.keys(change).length > 0) await edit(a, task.id, change);

      // The repeat meets the task it created: no conflict, nothing left.
      expect(await a.sync()).toMatchObject({ conflicts: [], pending: 0 });
      await b.sync();
      expect(await b.task(task.id)).toMatchObject({ title: 'created here', ...change });
    },
  );

  it('takes an edit whose reply was lost for committed, on a server without duplicate detection, when the same field was edited again', async () => {
    const task = await editWithLostReply({ title: 'first' });
    await edit(a, task.id, { title: 'second' });

    expect(await a.sync()).toMatchObject({ conflicts: [], pending: 0 });
    await b.sync();
    expect((await b.task(task.id))?.title).toBe('second');
  });

  it('keeps the base its merge used when a repeated push meets its own write and the task took another creation time', async () => {
    const task = await editWithLostReply({ title: 'sent once' });
    await a.run(() => a.db.currentDatabase()!.execute('UPDATE tasks SET created_at=$1 WHERE id=$2', [LATER, task.id]));

    // Merged against the server's version, which is this device's own
    // write: only the creation time is in conflict.
    expect((await a.sync()).conflicts).toEqual([task.id]);
    const held = await serverTasks();
    const [conflict] = await a.run(() => a.engine.listConflicts());
    expect(conflict).toMatchObject({ paths: ['created_at'], base: held.tasks[task.id].task, suggested: null });
    // The write the server holds is acknowledged, not queued again.
    expect(await outboxCount(a)).toBe(0);
    expect(await a.select('SELECT server_revision FROM sync_task_state')).toEqual([
      { server_revision: held.tasks[task.id].revision },
    ]);

    await a.run(() => a.engine.resolveConflictWithChoices(account.id, conflict, { created_at: 'local' }));
    expect(await a.sync()).toMatchObject({ pushed: 1, conflicts: [], pending: 0 });
    expect((await serverTasks()).tasks[task.id].task).toMatchObject({ title: 'sent once', created_at: LATER });
  });

  it('writes nothing of a change page with an entry that lacks its task, and fails the run', async () => {
    const task = await sharedTask();
    const [{ change_cursor: cursor }] = await b.select<{ change_cursor: number }>(
      'SELECT change_cursor FROM sync_state',
    );
    const other = toTaskPayload(newTask('from another device'))!;
    const page = {
      changes: [
        { sequence: cursor + 1, task_id: other.id, revision: 1, task: other },
        // Taken for a deletion, this would remove the task here.
        { sequence: cursor + 2, task_id: task.id, revision: 2 },
      ],
      cursor: cursor + 2,
    };
    await control(server, 'POST', 'faults', {
      kind: 'status',
      status: 200,
      body: JSON.stringify(page),
      path: '/v1/changes',
    });
    await expect(b.sync()).rejects.toThrow('同步请求失败（HTTP 200）。');
    expect((await b.tasks()).map((t) => t.title)).toEqual(['shared']);
    expect(await b.select('SELECT change_cursor FROM sync_state')).toEqual([{ change_cursor: cursor }]);
    expect(await b.sync()).toMatchObject({ pulled: 0, conflicts: [] });
    expect((await b.tasks()).map((t) => t.title)).toEqual(['shared']);
  });

  it('ends a run on a 500 and goes on from there in the next', async () => {
    const task = newTask('after a failure');
    await create(a, task);
    await control(server, 'POST', 'faults', {
      kind: 'status',
      status: 500,
      body: 'Internal Server Error',
      path: '/v1/changes',
    });
    await expect(a.sync()).rejects.toThrow('同步请求失败（HTTP 500）。');
    expect(await outboxCount(a)).toBe(0);
    expect((await a.sync()).pulled).toBe(1);
  });

  it('merges edits of different fields on two devices', async () => {
    const task = await sharedTask();
    await edit(a, task.id, { title: 'title from a' });
    await edit(b, task.id, { body: 'body from b' });
    await a.sync();
    const run = await b.sync();
    expect(run).toMatchObject({ pushed: 1, conflicts: [] });
    await a.sync();
    for (const device of [a, b]) {
      expect(await device.task(task.id)).toMatchObject({ title: 'title from a', body: 'body from b' });
    }
  });

  it.each([
    ['local', 'title from b'],
    ['remote', 'title from a'],
  ] as const)('records concurrent edits of one field as a conflict, resolved %s', async (choice, expected) => {
    const task = await sharedTask();
    await edit(a, task.id, { title: 'title from a' });
    await edit(b, task.id, { title: 'title from b' });
    await a.sync();
    const run = await b.sync();
    expect(run.conflicts).toEqual([task.id]);
    const [conflict] = await b.run(() => b.engine.listConflicts());
    expect(conflict).toMatchObject({
      taskId: task.id,
      paths: ['title'],
      local: { title: 'title from b' },
      remote: { title: 'title from a' },
    });

    await b.run(() => b.engine.resolveConflictWithChoices(account.id, conflict, { title: choice }));
    expect(await b.run(() => b.engine.listConflicts())).toEqual([]);
    expect((await b.task(task.id))?.title).toBe(expected);
    await b.sync();
    await a.sync();
    for (const device of [a, b]) expect((await device.task(task.id))?.title).toBe(expected);
    expect(await outboxCount(b)).toBe(0);
  });

  it('keeps an edit made while the conflict was open through its resolution', async () => {
    const task = await titlesInConflict();
    // The user goes on editing the task before resolving its conflict.
    await edit(b, task.id, { body: 'written while the conflict was open', important: 1 });
    const [conflict] = await b.run(() => b.engine.listConflicts());
    await b.run(() => b.engine.resolveConflictWithChoices(account.id, conflict, { title: 'remote' }));
    await b.sync();
    await a.sync();
    for (const device of [a, b]) {
      expect(await device.task(task.id)).toMatchObject({
        title: 'title from a',
        body: 'written while the conflict was open',
        important: 1,
      });
    }
  });

  // The resolution replaces the task and the payload of its newest queued
  // row: an edit saved after it read the task would be written over.
  it('sends a resolution back when an edit is saved between its read of the task and its write', async () => {
    const task = await titlesInConflict();
    const [conflict] = await b.run(() => b.engine.listConflicts());
    let typed = false;
    const engine = createSyncEngine({
      database: b.db,
      client: b.client,
      invoke: async (cmd, args) => {
        if (cmd === 'resolve_sync_conflict' && !typed) {
          typed = true;
          await edit(b, task.id, { body: 'saved while the resolution was built' });
        }
        return b.host.transport(cmd, args ?? {}) as never;
      },
    });
    await expect(
      b.run(() => engine.resolveConflictWithChoices(account.id, conflict, { title: 'remote' })),
    ).rejects.toThrow(QUEUED_ROW_CHANGED);
    expect(await b.run(() => b.engine.listConflicts())).toHaveLength(1);
    expect(await b.task(task.id)).toMatchObject({
      title: 'title from b',
      body: 'saved while the resolution was built',
    });

    await b.run(() => engine.resolveConflictWithChoices(account.id, conflict, { title: 'remote' }));
    await b.sync();
    await a.sync();
    for (const device of [a, b])
      expect(await device.task(task.id)).toMatchObject({
        title: 'title from a',
        body: 'saved while the resolution was built',
      });
  });

  it('keeps an edit made while the conflict was open when a later change is pulled', async () => {
    const task = await titlesInConflict();
    await edit(b, task.id, { body: 'later on b' });
    await edit(a, task.id, { urgent: 1 });
    await a.sync();
    const run = await b.sync();
    expect(run.conflicts).toEqual([task.id]);
    const [conflict] = await b.run(() => b.engine.listConflicts());
    // The recorded local version is the task as it is now on b.
    expect(conflict.local).toMatchObject({ title: 'title from b', body: 'later on b' });
    await b.run(() => b.engine.resolveConflictWithChoices(account.id, conflict, { title: 'local' }));
    await b.sync();
    await a.sync();
    for (const device of [a, b]) {
      expect(await device.task(task.id)).toMatchObject({ title: 'title from b', body: 'later on b', urgent: 1 });
    }
  });

  it('keeps an edit made while the conflict was open that puts a field back to its earlier value', async () => {
    const task = await sharedTask();
    await edit(a, task.id, { urgent: 1 });
    await a.sync();
    await b.sync();
    // Both clear the mark and retitle; the titles conflict.
    await edit(a, task.id, { title: 'title from a', urgent: 0 });
    await edit(b, task.id, { title: 'title from b', urgent: 0 });
    await a.sync();
    expect((await b.sync()).conflicts).toEqual([task.id]);
    // B sets the mark again; A then takes B's title, which settles the conflict.
    await edit(b, task.id, { urgent: 1 });
    await edit(a, task.id, { title: 'title from b' });
    await a.sync();
    expect(await b.sync()).toMatchObject({ conflicts: [], pending: 1 });
    expect(await b.sync()).toMatchObject({ pushed: 1, pending: 0 });
    await a.sync();
    for (const device of [a, b]) {
      expect(await device.task(task.id)).toMatchObject({ title: 'title from b', urgent: 1 });
    }
  });

  it('rebases on each write of a third device, and ends the run at the fourth rebase of one task', async () => {
    const task = await sharedTask();
    await edit(a, task.id, { title: 'from a' });
    await control(server, 'POST', 'faults', {
      kind: 'third-writer',
      path: `/v1/tasks/${task.id}/operations`,
      patch: { urgent: 1 },
      times: 2,
    });
    const run = await a.sync();
    expect(run).toMatchObject({ pushed: 1, conflicts: [], pending: 0 });
    expect(await a.task(task.id)).toMatchObject({ title: 'from a', urgent: 1 });

    await edit(a, task.id, { title: 'again from a' });
    await control(server, 'POST', 'faults', {
      kind: 'third-writer',
      path: `/v1/tasks/${task.id}/operations`,
      patch: { important: 1 },
      times: 4,
    });
    await expect(a.sync()).rejects.toThrow('同一任务连续发生版本变化，请稍后重试。');
    expect(await outboxCount(a)).toBe(1);
    await a.sync();
    expect(await a.task(task.id)).toMatchObject({ title: 'again from a', important: 1 });
  });

  it('takes repeated changes of an overlapping page without effect', async () => {
    const tasks = [newTask('one'), newTask('two'), newTask('three')];
    for (const t of tasks) await create(a, t);
    await a.sync();
    await b.sync();
    await edit(a, tasks[2].id, { title: 'three, edited' });
    await a.sync();
    await control(server, 'POST', 'faults', { kind: 'repeat-changes', path: '/v1/changes', overlap: 3 });
    const run = await b.sync();
    expect(run.pulled).toBe(4);
    expect((await b.tasks()).map((t) => t.title).sort()).toEqual(['one', 'three, edited', 'two']);
    expect(await b.select('SELECT change_cursor FROM sync_state')).toEqual([{ change_cursor: 4 }]);
  });

  it('records a deletion against an edit as a whole-task conflict, and a whole-side choice settles it', async () => {
    const task = await sharedTask();
    await remove(a, task.id);
    await edit(b, task.id, { title: 'still wanted' });
    await a.sync();
    await b.sync();
    const [conflict] = await b.run(() => b.engine.listConflicts());
    expect(conflict).toMatchObject({ paths: ['task'], remote: null, suggested: null });
    await expect(b.run(() => b.engine.resolveConflictWithChoices(account.id, conflict, {}))).rejects.toThrow(
      '请选择保留本机版本还是云端版本。',
    );
    await b.run(() => b.engine.resolveConflictWithChoices(account.id, conflict, { task: 'local' }));
    await b.sync();
    await a.sync();
    expect((await a.task(task.id))?.title).toBe('still wanted');
  });

  it('applies a deletion of an untouched task', async () => {
    const task = await sharedTask();
    await remove(a, task.id);
    await a.sync();
    await b.sync();
    expect(await b.task(task.id)).toBeUndefined();
  });

  it('resends without sort orders to a server that does not know them', async () => {
    await control(server, 'POST', 'config', { legacyOrdering: true });
    const task = newTask('legacy', { sort_order: 4 });
    await create(a, task);
    const run = await a.sync();
    expect(run).toMatchObject({ pushed: 1, pending: 0 });
    const state = await control<{ tasks: Record<string, { task: Record<string, unknown> }> }>(
      server,
      'GET',
      `state?account=${account.id}`,
    );
    expect(state.tasks[task.id].task).not.toHaveProperty('sort_order');
    const [base] = await a.select<{ base_payload: string }>('SELECT base_payload FROM sync_task_state');
    expect(JSON.parse(base.base_payload)).not.toHaveProperty('sort_order');
  });

  it('looks only at the oldest 500 queued rows: a parked task that fills them holds back the rows behind', async () => {
    const parked = newTask('parked');
    const behind = newTask('behind');
    await create(a, parked);
    await a.run(async () => {
      const db = a.db.currentDatabase()!;
      // 499 more queued rows of the parked task, and its open conflict.
      await db.execute(
        'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<499) ' +
          'INSERT INTO sync_outbox(operation_id,task_id,task_payload,created_at) ' +
          "SELECT 'parked-'||i,task_id,task_payload,created_at FROM sync_outbox, n",
      );
      await db.execute(
        'INSERT INTO sync_conflicts(task_id,remote_revision,conflict_paths,updated_at) ' +
          'SELECT task_id,1,\'["task"]\',created_at FROM sync_outbox LIMIT 1',
      );
    });
    await create(a, behind);
    expect(await a.sync()).toMatchObject({ pushed: 0, pending: 501 });
    await a.run(() => a.db.currentDatabase()!.execute("DELETE FROM sync_outbox WHERE operation_id='parked-499'"));
    expect(await a.sync()).toMatchObject({ pushed: 1, pending: 499 });
    expect(Object.keys((await serverTasks()).tasks)).toEqual([behind.id]);
  });

  it('pulls a 250-change feed in three pages', async () => {
    // Another device wrote them: pushed to the server directly.
    const client = createSyncClient({ baseUrl: server.url });
    for (let i = 0; i < 250; i += 1) {
      const task = toTaskPayload(newTask(`task ${i}`, { sort_order: i }))!;
      await client.postOperation(account.access_token, task.id, crypto.randomUUID(), 0, task);
    }
    const run = await b.sync();
    expect(run.pulled).toBe(250);
    expect(b.requests.filter((r) => r.startsWith('GET /v1/changes'))).toEqual([
      'GET /v1/changes?after=0&limit=100',
      'GET /v1/changes?after=100&limit=100',
      'GET /v1/changes?after=200&limit=100',
    ]);
    expect(await b.tasks()).toHaveLength(250);
    expect(await b.select('SELECT change_cursor FROM sync_state')).toEqual([{ change_cursor: 250 }]);
  }, 60_000);

  it('stops pulling without an error when an edit begins, and still exchanges history', async () => {
    for (let i = 0; i < 3; i += 1) await create(a, newTask(`t${i}`));
    await a.sync();
    const written: string[] = [];
    const run = await b.sync({
      mayContinue: () => written.length === 0,
      onTaskWritten: (taskId) => void written.push(taskId),
    });
    expect(run.pulled).toBe(1);
    expect(run.historyReceived).toBe(1);
    expect(await b.tasks()).toEqual([expect.objectContaining({ id: written[0] })]);
    expect((await b.sync()).pulled).toBe(2);
  });

  // An edit that begins after a change was decided but before it is written
  // was made on the board's copy from before the change: the write waits.
  it('writes no pulled change when an edit begins while it is decided', async () => {
    await create(a, newTask('t'));
    await a.sync();
    let asked = 0;
    const written: string[] = [];
    const run = await b.sync({ mayContinue: () => ++asked < 2, onTaskWritten: (id) => void written.push(id) });
    expect(run.pulled).toBe(0);
    expect(written).toEqual([]);
    expect(await b.tasks()).toEqual([]);
    expect(await b.select('SELECT change_cursor FROM sync_state')).toEqual([{ change_cursor: 0 }]);
    expect((await b.sync()).pulled).toBe(1);
  });

  it('rebases no pushed edit when an edit begins while the merge is worked out, and shows each rebase', async () => {
    const task = await sharedTask();
    await edit(a, task.id, { title: 'title from a' });
    await a.sync();
    await edit(b, task.id, { body: 'body from b' });
    let asked = 0;
    await expect(b.sync({ mayContinue: () => ++asked < 2 })).rejects.toThrow(EDITING_DURING_PUSH);
    expect(await b.task(task.id)).toMatchObject({ title: 'shared', body: 'body from b' });
    expect(await outboxCount(b)).toBe(1);

    // Allowed, the rebase is shown before the run goes on; the board then
    // reads the merged task from the file.
    const shown: Array<Partial<Task> | undefined> = [];
    await b.sync({ onTaskWritten: async (id) => void shown.push(await b.task(id)) });
    expect(shown[0]).toMatchObject({ title: 'title from a', body: 'body from b' });
    await a.sync();
    expect(await a.task(task.id)).toMatchObject({ title: 'title from a', body: 'body from b' });
  });
});
