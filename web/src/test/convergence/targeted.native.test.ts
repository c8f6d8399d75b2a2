// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../native';
import type { Task } from '../../board/types';
import type { Payload } from '../../sync/payload';
import { createSyncClient, NO_CONNECTION, SyncServiceError } from '../../sync/syncClient';
import type { SyncRunHooks } from '../../sync/syncEngine';
import { QUEUED_ROW_CHANGED } from '../../sync/syncStore';
import {
  control,
  createAccount,
  nativeSyncAvailable,
  newTask,
  startSyncServer,
  syncServerAvailable,
  type Account,
  type TestServer,
} from '../syncDevices';
import { testHostProgram } from '../testHost';
import { createSimDevice, type SimDevice } from './device';
import { checkServerLog, checkSettled, checkStep, serverState } from './invariants';

// Small fixed stories of two devices, each checked with the invariants of the
// random runs: quicker to read and to debug when one of those fails.

const runnable = !!testHostProgram() && syncServerAvailable() && (await nativeSyncAvailable());
if (!runnable)
  console.warn(
    'Skipping the targeted convergence stories: they need norvel-test-host with the sync commands, and tests/server.',
  );

describe.skipIf(!runnable)('targeted convergence stories', () => {
  let server: TestServer;
  let account: Account;
  let a: SimDevice;
  let b: SimDevice;

  beforeAll(async () => {
    server = await startSyncServer();
  });
  afterAll(async () => {
    await server.close();
    setTransport(null);
  });
  beforeEach(async () => {
    server.reset();
    account = await createAccount(server);
    a = await createSimDevice('A', server, account);
    b = await createSimDevice('B', server, account);
    await a.openAccountSpace();
    await b.openAccountSpace();
  });
  afterEach(async () => {
    await a.stop();
    await b.stop();
  });

  // The page shows each task the run writes before the run goes on.
  const sync = (device: SimDevice, hooks: SyncRunHooks = {}) =>
    device.run(() =>
      device.engine.syncAll(account.id, account.access_token, {
        onTaskWritten: (taskId) => device.showWrittenTask(taskId),
        ...hooks,
      }),
    );
  const create = (device: SimDevice, task: Task) =>
    device.run(() => device.db.insertLocalCommand('create_task', task.id, null, task));
  const save = async (device: SimDevice, id: string, change: Partial<Task>) => {
    // The board's row is changed in place and saved whole, as the editor does.
    await device.reloadBoard();
    const row = Object.assign(
      device.board.find((t) => t.id === id)!,
      change,
    );
    await device.run(() => device.db.insertLocalCommand('update_details', id, null, JSON.parse(JSON.stringify(row))));
  };
  const task = async (device: SimDevice, id: string) =>
    (await device.run(() => device.db.loadTasks())).find((t) => t.id === id);

  /** Both devices sync in turn until nothing moves; then everything agrees. */
  async function settle(legacy = false, dedup = true): Promise<void> {
    for (let round = 0; round < 4; round += 1) {
      await sync(a);
      await sync(b);
    }
    const state = await serverState(server, account.id);
    const failures = [
      ...(await checkSettled(a, state, legacy)),
      ...(await checkSettled(b, state, legacy)),
      ...checkServerLog(state, dedup),
    ];
    for (const device of [a, b]) failures.push(...(await checkStep(device, state, legacy, { lastCursor: 0 })));
    expect(failures).toEqual([]);
  }

  /** Gives the task one open subtask, "sub", and returns it. */
  function withOneSubtask(task: Task) {
    const subtask = {
      id: crypto.randomUUID(),
      task_id: task.id,
      title: 'sub',
      completed: 0 as const,
      sort_order: 0,
      created_at: '2026-12-13T08:00:00.000Z',
    };
    task.subtasks = [subtask];
    return subtask;
  }

  async function sharedTask(title = 'shared'): Promise<Task> {
    const shared = newTask(title);
    await create(a, shared);
    await sync(a);
    await sync(b);
    return shared;
  }

  it('echo skip: a device pulls its own push without the overlay and reaches the head', async () => {
    await create(a, newTask('mine'));
    let overlay = false;
    const result = await sync(a, { onApplying: (on: boolean) => (overlay ||= on) });
    expect(result).toMatchObject({ pushed: 1, pulled: 1, pending: 0 });
    expect(overlay).toBe(false);
    await settle();
  });

  it.each([
    ['with duplicate detection', true],
    ['without duplicate detection', false],
  ])('lost reply %s: the next run converges', async (_name, dedup) => {
    await control(server, 'POST', 'config', { dedupOperations: dedup });
    const shared = await sharedTask();
    await save(a, shared.id, { title: 'lost reply' });
    await control(server, 'POST', 'faults', { kind: 'drop-after-commit', path: '/v1/tasks/', method: 'POST' });
    await expect(sync(a)).rejects.toThrow(NO_CONNECTION);
    const result = await sync(a);
    expect(result.pending).toBe(0);
    expect(result.conflicts).toEqual([]);
    expect((await serverState(server, account.id)).tasks[shared.id].revision).toBe(2);
    await settle(false, dedup);
    expect((await task(b, shared.id))?.title).toBe('lost reply');
  });

  // The repeat meets this device's own write, and the merge against it still
  // conflicts: a subtask of the same id that took another creation time.
  it.each(['local', 'remote'] as const)(
    'lost reply without duplicate detection, then a subtask made anew under its id: kept %s, it converges',
    async (choice) => {
      await control(server, 'POST', 'config', { dedupOperations: false });
      const shared = await sharedTask();
      const subtask = { id: crypto.randomUUID(), task_id: shared.id, title: 'step', completed: 0, sort_order: 0 };
      const at = (created_at: string) => ({ ...subtask, created_at });
      await a.run(() => a.db.insertLocalCommand('create_subtask', shared.id, null, at('2026-12-13T08:00:00.000Z')));
      await settle(false, false);
      await save(a, shared.id, { title: 'lost reply' });
      await control(server, 'POST', 'faults', { kind: 'drop-after-commit', path: '/v1/tasks/', method: 'POST' });
      await expect(sync(a)).rejects.toThrow(NO_CONNECTION);
      await a.run(() => a.db.insertLocalCommand('delete_subtask', shared.id, subtask.id));
      await a.run(() => a.db.insertLocalCommand('create_subtask', shared.id, null, at('2026-12-14T08:00:00.000Z')));

      expect((await sync(a)).conflicts).toEqual([shared.id]);
      const [conflict] = await a.run(() => a.engine.listConflicts());
      expect(conflict.paths).toEqual([`subtasks.${subtask.id}`]);
      expect(conflict.base).toEqual((await serverState(server, account.id)).tasks[shared.id].task);
      await a.run(() =>
        a.engine.resolveConflictWithChoices(account.id, conflict, { [`subtasks.${subtask.id}`]: choice }),
      );
      await settle(false, false);
      expect((await task(b, shared.id))?.title).toBe('lost reply');
    },
  );

  const storedBase = async (device: SimDevice, id: string) => {
    const [{ base_payload: base }] = await device.select<{ base_payload: string }>(
      'SELECT base_payload FROM sync_task_state WHERE task_id=$1',
      [id],
    );
    return JSON.parse(base) as Payload;
  };

  // B's deletion is committed, its reply lost on a server without duplicate
  // detection; A meets it with an edit, sets the edit back and keeps the
  // task in the conflict: A writes the task as B last had it. B's repeat
  // meets its own base again, two revisions on, and must not delete it
  // unseen: B is shown the conflict. A saves the task unchanged before B
  // chooses; B's pull of that must leave the choice to B, and either
  // choice holds everywhere.
  it.each(['local', 'remote'] as const)(
    'lost reply of a deletion without duplicate detection, the task kept as it was on the other device: B chooses %s',
    async (choice) => {
      await control(server, 'POST', 'config', { dedupOperations: false });
      const shared = await sharedTask();
      await b.run(() => b.db.insertLocalCommand('delete_task', shared.id));
      await control(server, 'POST', 'faults', { kind: 'drop-after-commit', path: '/v1/tasks/', method: 'POST' });
      await expect(sync(b)).rejects.toThrow(NO_CONNECTION);

      await save(a, shared.id, { title: 'from A' });
      expect((await sync(a)).conflicts).toEqual([shared.id]);
      await save(a, shared.id, { title: 'shared' });
      const [kept] = await a.run(() => a.engine.listConflicts());
      await a.run(() => a.engine.resolveConflictWithChoices(account.id, kept, { task: 'local' }));
      await sync(a);
      expect((await serverState(server, account.id)).tasks[shared.id]).toEqual({
        revision: 3,
        task: await storedBase(b, shared.id),
      });

      expect((await sync(b)).conflicts).toEqual([shared.id]);
      await save(a, shared.id, {});
      await sync(a);
      expect((await sync(b)).conflicts).toEqual([shared.id]);
      const [conflict] = await b.run(() => b.engine.listConflicts());
      expect(conflict).toMatchObject({ paths: ['task'], local: null, remote: { title: 'shared' }, remoteRevision: 4 });
      await b.run(() => b.engine.resolveConflictWithChoices(account.id, conflict, { task: choice }));
      await settle(false, false);
      for (const device of [a, b])
        expect((await task(device, shared.id))?.title).toBe(choice === 'remote' ? 'shared' : undefined);
    },
  );

  // The same version written right after the base leaves no room for a
  // deletion before it: its writer never saw one, and the deletion holds.
  it('a deletion that meets its base rewritten at the next revision holds, with no conflict', async () => {
    const shared = await sharedTask();
    await b.run(() => b.db.insertLocalCommand('delete_task', shared.id));
    await save(a, shared.id, {});
    await sync(a);
    expect((await serverState(server, account.id)).tasks[shared.id]).toEqual({
      revision: 2,
      task: await storedBase(b, shared.id),
    });
    expect(await sync(b)).toMatchObject({ conflicts: [], pending: 0 });
    await settle();
    expect((await serverState(server, account.id)).tasks[shared.id].task).toBeNull();
  });

  /**
   * A makes a subtask of a shared task and deletes it again before the push
   * of its making, whose reply is lost on a server without duplicate
   * detection; B then has the subtask from that push.
   */
  async function subtaskMadeAndDeletedBehindALostReply() {
    await control(server, 'POST', 'config', { dedupOperations: false });
    const shared = await sharedTask();
    const subtask = {
      id: crypto.randomUUID(),
      task_id: shared.id,
      title: 'step',
      completed: 0,
      sort_order: 0,
      created_at: '2026-12-13T08:00:00.000Z',
    };
    await a.run(() => a.db.insertLocalCommand('create_subtask', shared.id, null, subtask));
    await a.run(() => a.db.insertLocalCommand('delete_subtask', shared.id, subtask.id));
    await control(server, 'POST', 'faults', { kind: 'drop-after-commit', path: '/v1/tasks/', method: 'POST' });
    await expect(sync(a)).rejects.toThrow(NO_CONNECTION);
    await sync(b);
    expect((await task(b, shared.id))?.subtasks.map((s) => s.id)).toEqual([subtask.id]);
    return { shared, subtask };
  }

  // The other device writes the task on top of that push. The repeat meets
  // a server that holds the subtask from that push, not one that added it.
  it.each([
    ['the other device retitles the task: the deletion holds', 'task'],
    ['the other device renames the subtask: a conflict over it, kept local', 'subtask'],
  ] as const)('lost reply without duplicate detection, a subtask made and deleted: %s', async (_name, edited) => {
    const { shared, subtask } = await subtaskMadeAndDeletedBehindALostReply();
    if (edited === 'task') await save(b, shared.id, { title: 'from B' });
    else
      await b.run(() =>
        b.db.insertLocalCommand('update_subtask', shared.id, subtask.id, { ...subtask, title: 'renamed on B' }),
      );
    await sync(b);

    const result = await sync(a);
    if (edited === 'subtask') {
      // Deleted on one side and changed on the other: the user's call.
      expect(result.conflicts).toEqual([shared.id]);
      const [conflict] = await a.run(() => a.engine.listConflicts());
      expect(conflict.paths).toEqual([`subtasks.${subtask.id}`]);
      await a.run(() =>
        a.engine.resolveConflictWithChoices(account.id, conflict, { [`subtasks.${subtask.id}`]: 'local' }),
      );
    } else {
      expect(result).toMatchObject({ conflicts: [], pending: 0 });
    }
    await settle(false, false);
    expect(await task(b, shared.id)).toMatchObject({ title: edited === 'task' ? 'from B' : 'shared', subtasks: [] });
  });

  // The same with both of B's edits, so that the repeat meets a conflict
  // over the subtask, and A's host killed before one of the native writes
  // of that run: whatever the kill leaves, B's edits reach A, through the
  // conflict A is shown.
  it.each([1, 2, 3])(
    "lost reply without duplicate detection, a subtask made and deleted, B on top: A killed before native write %i of the repeat keeps B's edits",
    async (killBefore) => {
      const { shared, subtask } = await subtaskMadeAndDeletedBehindALostReply();
      await b.run(() =>
        b.db.insertLocalCommand('update_subtask', shared.id, subtask.id, { ...subtask, title: 'renamed on B' }),
      );
      await save(b, shared.id, { title: 'from B' });
      await sync(b);

      const written: string[] = [];
      a.observer = {
        before: async (cmd) => {
          written.push(cmd);
          if (written.length === killBefore) await a.kill();
        },
      };
      await expect(sync(a)).rejects.toThrow();
      a.observer = null;
      expect(written).toHaveLength(killBefore);
      await a.start();
      await a.openAccountSpace();

      const shown = (await sync(a)).conflicts;
      for (const conflict of await a.run(() => a.engine.listConflicts())) {
        expect(conflict.remote).toMatchObject({ title: 'from B' });
        const choices = Object.fromEntries(conflict.paths.map((path) => [path, 'local' as const]));
        await a.run(() => a.engine.resolveConflictWithChoices(account.id, conflict, choices));
      }
      await settle(false, false);
      for (const device of [a, b])
        expect(await task(device, shared.id)).toMatchObject({ title: 'from B', subtasks: [] });
      expect(shown).toEqual([shared.id]);
    },
  );

  it('the same field edited on both: a conflict on the second, kept local, reaches the first', async () => {
    const shared = await sharedTask();
    await save(a, shared.id, { title: 'from A' });
    await save(b, shared.id, { title: 'from B' });
    await sync(a);
    const result = await sync(b);
    expect(result.conflicts).toEqual([shared.id]);
    const [conflict] = await b.run(() => b.engine.listConflicts());
    expect(conflict.paths).toEqual(['title']);
    await b.run(() => b.engine.resolveConflictWithChoices(account.id, conflict, { title: 'local' }));
    await settle();
    expect((await task(a, shared.id))?.title).toBe('from B');
  });

  it('different fields edited on both: merged, with no conflict anywhere', async () => {
    const shared = await sharedTask();
    await save(a, shared.id, { title: 'title from A', important: 1 });
    await save(b, shared.id, { body: 'body from B', urgent: 1 });
    await sync(a);
    expect((await sync(b)).conflicts).toEqual([]);
    await settle();
    expect(await task(a, shared.id)).toMatchObject({
      title: 'title from A',
      important: 1,
      body: 'body from B',
      urgent: 1,
    });
  });

  it('a deletion against an edit: a whole-task conflict; keeping the edit brings the task back everywhere', async () => {
    const shared = await sharedTask();
    await a.run(() => a.db.insertLocalCommand('delete_task', shared.id));
    await save(b, shared.id, { body: 'still wanted' });
    await sync(a);
    expect((await sync(b)).conflicts).toEqual([shared.id]);
    const [conflict] = await b.run(() => b.engine.listConflicts());
    expect(conflict.paths).toEqual(['task']);
    await b.run(() => b.engine.resolveConflictWithChoices(account.id, conflict, { task: 'local' }));
    await settle();
    expect((await serverState(server, account.id)).tasks[shared.id].task).not.toBeNull();
    expect((await task(a, shared.id))?.body).toBe('still wanted');
  });

  it('a server without sort orders: the resend without them is acknowledged and both converge', async () => {
    await control(server, 'POST', 'config', { legacyOrdering: true });
    const ordered = newTask('ordered', { sort_order: 5, subtasks: [] });
    await create(a, ordered);
    const result = await sync(a);
    expect(result).toMatchObject({ pushed: 1, pending: 0 });
    expect(a.requests.filter((r) => r.startsWith('POST /v1/tasks/'))).toHaveLength(2);
    expect((await serverState(server, account.id)).tasks[ordered.id].task).not.toHaveProperty('sort_order');
    await settle(true);
  });

  it.each([
    ['head', 1, 3],
    ['page', 3, 1],
  ])(
    'a 250-change feed with the cursor at the %s: runs %i, pages per run %i',
    async (mode, runs, pagesPerRun) => {
      await control(server, 'POST', 'config', { cursorMode: mode });
      const writer = createSyncClient({ baseUrl: server.url });
      for (let i = 0; i < 250; i += 1) {
        const made = newTask(`feed ${i}`);
        await writer.pushOperation(
          account.access_token,
          made.id,
          crypto.randomUUID(),
          0,
          made as unknown as Payload,
          async () => undefined,
        );
      }
      for (let run = 1; run <= runs; run += 1) {
        b.requests.length = 0;
        await sync(b);
        const pages = b.requests.filter((r) => r.startsWith('GET /v1/changes')).length;
        expect(pages).toBe(pagesPerRun);
      }
      expect((await b.run(() => b.db.loadTasks())).length).toBe(250);
      await settle();
    },
    120_000,
  );

  it('an edit made during a run after a push rebase keeps the fields the rebase brought', async () => {
    const shared = await sharedTask();
    await save(a, shared.id, { title: 'title from A' });
    await sync(a);
    await save(b, shared.id, { body: 'body from B' });
    await sync(b, {
      onStep: async (step: string) => {
        if (step !== 'push') return;
        const row = b.board.find((t) => t.id === shared.id)!;
        row.important = 1;
        await b.run(() => b.db.insertLocalCommand('update_task', row.id, null, { ...row, subtasks: [] }));
      },
    });
    await settle();
    expect(await task(a, shared.id)).toMatchObject({ title: 'title from A', body: 'body from B', important: 1 });
  });

  it('an edit saved while a pulled conflict is being written is sent back and survives the resolution', async () => {
    const shared = await sharedTask();
    await save(a, shared.id, { title: 'from A' });
    await sync(a);
    // B's title is saved after B's push step, so B's pull meets A's title;
    // the body is typed right before the conflict is written.
    let typed = false;
    b.observer = {
      before: async (cmd, args) => {
        if (cmd !== 'apply_pulled_change' || args.decision !== 'conflict' || typed) return;
        typed = true;
        await save(b, shared.id, { body: 'typed meanwhile' });
      },
    };
    const titleAfterPush = async (step: string) => {
      if (step === 'push') await save(b, shared.id, { title: 'from B' });
    };
    await expect(sync(b, { onStep: titleAfterPush })).rejects.toThrow(QUEUED_ROW_CHANGED);
    b.observer = null;
    expect(typed).toBe(true);
    await sync(b);
    const [conflict] = await b.run(() => b.engine.listConflicts());
    expect(conflict.paths).toEqual(['title']);
    await b.run(() => b.engine.resolveConflictWithChoices(account.id, conflict, { title: 'remote' }));
    await settle();
    expect(await task(a, shared.id)).toMatchObject({ title: 'from A', body: 'typed meanwhile' });
  });

  it("an edit saved between the resolution's reads sends it back, and survives the resolution made after it", async () => {
    const shared = await sharedTask();
    await save(a, shared.id, { title: 'from A' });
    await save(b, shared.id, { title: 'from B' });
    await sync(a);
    await sync(b);
    const [conflict] = await b.run(() => b.engine.listConflicts());
    expect(conflict.paths).toEqual(['title']);
    // The resolution waits on each of its reads of the file: the body is
    // typed while the page waits on the first.
    let reads = 0;
    b.observer = {
      reading: async () => {
        reads += 1;
        if (reads === 2) await save(b, shared.id, { body: 'typed meanwhile' });
      },
    };
    await expect(
      b.run(() => b.engine.resolveConflictWithChoices(account.id, conflict, { title: 'remote' })),
    ).rejects.toThrow(QUEUED_ROW_CHANGED);
    b.observer = null;
    expect(reads).toBeGreaterThanOrEqual(2);
    await b.run(() => b.engine.resolveConflictWithChoices(account.id, conflict, { title: 'remote' }));
    await settle();
    expect(await task(a, shared.id)).toMatchObject({ title: 'from A', body: 'typed meanwhile' });
  });

  it('a subtask whose title is in an open conflict and that the cloud deletes is shown once, and the choice holds', async () => {
    const shared = newTask('shared', {
      subtasks: [
        {
          id: crypto.randomUUID(),
          task_id: '',
          title: 'sub',
          completed: 0,
          sort_order: 0,
          created_at: '2026-12-13T08:00:00.000Z',
        },
      ],
    });
    shared.subtasks[0].task_id = shared.id;
    const subtaskId = shared.subtasks[0].id;
    await create(a, shared);
    await sync(a);
    await sync(b);
    const retitle = (device: SimDevice, title: string) =>
      device.run(() =>
        device.db.insertLocalCommand('update_subtask', shared.id, subtaskId, { ...shared.subtasks[0], title }),
      );
    await retitle(a, 'from A');
    await retitle(b, 'from B');
    await sync(b);
    // A leaves the title conflict open; B then deletes the subtask.
    expect((await sync(a)).conflicts).toEqual([shared.id]);
    await b.run(() => b.db.insertLocalCommand('delete_subtask', shared.id, subtaskId));
    await sync(b);
    await sync(a);
    const [conflict] = await a.run(() => a.engine.listConflicts());
    expect(conflict.paths).toEqual([`subtasks.${subtaskId}`]);
    await a.run(() =>
      a.engine.resolveConflictWithChoices(account.id, conflict, {
        [`subtasks.${subtaskId}`]: 'remote',
        [`subtasks.${subtaskId}.title`]: 'local',
      }),
    );
    await settle();
    expect((await task(b, shared.id))?.subtasks).toEqual([]);
  });

  // A conflict over the task's order and a subtask's title; the subtask is
  // deleted on the same device before the user chooses. The cloud may also
  // have completed it, so that the chosen subtask is not the recorded local
  // one; or the conflict is recorded again from a later pull, with a local
  // version that no longer has the subtask.
  it.each([
    ["the cloud's order and this device's title: it stays deleted", 'remote', 'local', 1, false, 1, []],
    [
      "this device's order and the cloud's title: it comes back as the cloud has it",
      'local',
      'remote',
      1,
      false,
      0,
      ['from A'],
    ],
    ['the same, recorded again after the deletion', 'local', 'remote', 0, true, 0, ['from A']],
  ] as const)(
    'a subtask deleted while its title is in conflict, resolved with %s',
    async (_name, order, title, done, pulledSince, sortOrder, titles) => {
      const shared = newTask('shared', { sort_order: 5 });
      const subtask = withOneSubtask(shared);
      const other = newTask('other');
      await create(a, shared);
      await create(a, other);
      await sync(a);
      await sync(b);
      await a.run(() => a.db.updateTaskOrder([other.id, shared.id]));
      await a.run(() =>
        a.db.insertLocalCommand('update_subtask', shared.id, subtask.id, {
          ...subtask,
          title: 'from A',
          completed: done,
        }),
      );
      await b.run(() => b.db.updateTaskOrder([shared.id, other.id]));
      await b.run(() =>
        b.db.insertLocalCommand('update_subtask', shared.id, subtask.id, { ...subtask, title: 'from B' }),
      );
      await sync(a);
      expect((await sync(b)).conflicts).toEqual([shared.id]);
      await b.run(() => b.db.insertLocalCommand('delete_subtask', shared.id, subtask.id));
      if (pulledSince) {
        await save(a, shared.id, { body: 'later from A' });
        await sync(a);
        expect((await sync(b)).conflicts).toEqual([shared.id]);
      }
      const [conflict] = await b.run(() => b.engine.listConflicts());
      expect(conflict.paths).toEqual(['sort_order', `subtasks.${subtask.id}.title`]);
      expect(conflict.local?.subtasks.length).toBe(pulledSince ? 0 : 1);
      await b.run(() =>
        b.engine.resolveConflictWithChoices(account.id, conflict, {
          sort_order: order,
          [`subtasks.${subtask.id}.title`]: title,
        }),
      );
      expect((await task(b, shared.id))?.subtasks.map((s) => s.title)).toEqual(titles);
      await settle();
      const settled = await task(a, shared.id);
      expect(settled).toMatchObject({ sort_order: sortOrder });
      expect(settled?.subtasks.map((s) => [s.title, s.completed])).toEqual(titles.map((t) => [t, done]));
      // The task is done when the subtask that came back is.
      if (titles.length > 0) expect(settled?.completed).toBe(done);
    },
  );

  // A changes the task's only subtask while B deletes it and ticks the task;
  // A deletes the subtask too while the conflict is open, then keeps its
  // own side. Nothing is left to work the completion out from, and only B
  // set it: the tick stands on both.
  it("a subtask in conflict deleted on both, this device's side kept: the cloud's tick of the task stands", async () => {
    const shared = newTask('shared');
    const subtask = withOneSubtask(shared);
    await create(a, shared);
    await sync(a);
    await sync(b);
    await a.run(() =>
      a.db.insertLocalCommand('update_subtask', shared.id, subtask.id, { ...subtask, title: 'from A' }),
    );
    await b.run(() => b.db.insertLocalCommand('delete_subtask', shared.id, subtask.id));
    await save(b, shared.id, { completed: 1 });
    await sync(b);
    expect((await sync(a)).conflicts).toEqual([shared.id]);
    await a.run(() => a.db.insertLocalCommand('delete_subtask', shared.id, subtask.id));
    const [conflict] = await a.run(() => a.engine.listConflicts());
    expect(conflict.paths).toEqual([`subtasks.${subtask.id}`]);
    await a.run(() =>
      a.engine.resolveConflictWithChoices(account.id, conflict, { [`subtasks.${subtask.id}`]: 'local' }),
    );
    await settle();
    for (const device of [a, b]) expect(await task(device, shared.id)).toMatchObject({ completed: 1, subtasks: [] });
  });

  it('a change no device could store never reaches the feed: the server refuses it', async () => {
    const shared = await sharedTask();
    const writer = createSyncClient({ baseUrl: server.url });
    const poison = { ...shared, category: 'x' } as unknown as Payload;
    const refused = await writer
      .pushOperation(account.access_token, shared.id, crypto.randomUUID(), 1, poison, async () => undefined)
      .catch((error: unknown) => error);
    expect(refused).toBeInstanceOf(SyncServiceError);
    expect((refused as SyncServiceError).status).toBe(422);
    await save(a, shared.id, { title: 'after' });
    await control(server, 'POST', 'faults', {
      kind: 'third-writer',
      path: `/v1/tasks/${shared.id}/operations`,
      task: poison,
    });
    await expect(sync(a)).rejects.toThrow();
    const state = await serverState(server, account.id);
    expect(state.changes.map((change) => change.task?.category as string | undefined)).not.toContain('x');
    await settle();
  });
});
