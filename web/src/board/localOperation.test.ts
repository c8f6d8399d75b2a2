import { enableAutoUnmount, flushPromises } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { SqlDatabase } from '../native';
import { FakeDatabase, makeTask } from '../test/fakeDatabase';
import { mountWorkspace } from '../test/mountWorkspace';
import type { TaskWorkspaceState } from './taskWorkspaceState';

enableAutoUnmount(afterEach);

const ACCOUNT = 'sqlite:account-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.db';
const REFUSED = 'Error: 请等待数据空间就绪后再试。';

async function open({ account = false, settle = true } = {}) {
  const db = new FakeDatabase();
  db.stored = [makeTask({ id: 'a' })];
  const { state } = await mountWorkspace({ database: db }, settle);
  if (account) await db.switchDatabase(SqlDatabase.get(ACCOUNT));
  return { state, db };
}

async function failure(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
  } catch (error) {
    return error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  }
  throw new Error('expected a failure');
}

/** An operation that records what the workspace looked like while it ran. */
function observing(state: TaskWorkspaceState) {
  const seen: Array<{ switching: boolean; running: boolean }> = [];
  let runs = 0;
  const operation = async () => {
    runs += 1;
    seen.push({ switching: state.switchingSpace, running: state.localOperationRunning });
    return 'reply';
  };
  return { operation, seen, runs: () => runs };
}

describe('runLocalOperation', () => {
  it('on the local space: flushes the queue, holds the guard while the command runs, then releases it', async () => {
    const { state, db } = await open();
    state.saveTask(state.tasks[0]);
    const { operation, seen } = observing(state);
    const ran = state.runLocalOperation(async () => {
      // The queued write was made before the command runs.
      expect(db.commands()).toHaveLength(1);
      return operation();
    });
    await expect(ran).resolves.toBe('reply');
    expect(seen).toEqual([{ switching: true, running: true }]);
    expect(state.switchingSpace).toBe(false);
    expect(state.localOperationRunning).toBe(false);
  });

  it('with an account space current: takes no guard, only marks the operation running', async () => {
    const { state } = await open({ account: true });
    const { operation, seen } = observing(state);
    await state.runLocalOperation(operation);
    expect(seen).toEqual([{ switching: false, running: true }]);
    expect(state.localOperationRunning).toBe(false);
  });

  it('passes the command failure on and still releases everything', async () => {
    const { state } = await open();
    expect(
      await failure(state.runLocalOperation(async () => Promise.reject('无法读取本机数据数量：disk I/O error'))),
    ).toBe('无法读取本机数据数量：disk I/O error');
    expect(state.switchingSpace).toBe(false);
    expect(state.localOperationRunning).toBe(false);
  });

  it.each<[string, (s: TaskWorkspaceState) => void]>([
    ['the space is not ready', (s) => (s.ready = false)],
    ['an account space is being prepared', (s) => (s.preparingSpace = true)],
    ['a space switch runs', (s) => (s.switchingSpace = true)],
    ['another local operation runs', (s) => (s.localOperationRunning = true)],
  ])('refuses while %s, running nothing', async (_, makeBusy) => {
    const { state } = await open();
    makeBusy(state);
    const before = { switching: state.switchingSpace, running: state.localOperationRunning };
    const { operation, runs } = observing(state);
    expect(await failure(state.runLocalOperation(operation))).toBe(REFUSED);
    expect(runs()).toBe(0);
    expect({ switching: state.switchingSpace, running: state.localOperationRunning }).toEqual(before);
  });

  it('runs one operation at a time', async () => {
    const { state } = await open();
    let finish!: () => void;
    const first = state.runLocalOperation(() => new Promise<void>((resolve) => (finish = resolve)));
    await flushPromises();
    const { operation, runs } = observing(state);
    expect(await failure(state.runLocalOperation(operation))).toBe(REFUSED);
    finish();
    await first;
    await state.runLocalOperation(operation);
    expect(runs()).toBe(1);
  });

  it('refuses before the start has loaded the tasks', async () => {
    const db = new FakeDatabase();
    const { state } = await mountWorkspace({ database: db }, false);
    expect(await failure(state.runLocalOperation(async () => 'reply'))).toBe(REFUSED);
    await flushPromises();
  });

  it('gives the guard’s refusal when a failed write fails again, keeping the write queued', async () => {
    const { state, db } = await open();
    db.failNext((w) => w.op === 'command', 'disk full');
    state.saveTask(state.tasks[0]);
    await flushPromises();
    db.failNext((w) => w.op === 'command', 'disk full');
    const { operation, runs } = observing(state);
    expect(await failure(state.runLocalOperation(operation))).toBe('Error: 仍有修改未保存成功，请先重试保存');
    expect(runs()).toBe(0);
    expect(state.pendingCount).toBe(1);
    expect(state.switchingSpace).toBe(false);
    expect(state.localOperationRunning).toBe(false);
  });
});

describe('onLocalSpaceCleared', () => {
  it('empties the board when it shows the local space', async () => {
    const { state } = await open();
    state.onLocalSpaceCleared();
    expect(state.tasks).toEqual([]);
  });

  it('leaves an account space’s board as it is', async () => {
    const { state } = await open({ account: true });
    state.onLocalSpaceCleared();
    expect(state.tasks.map((task) => task.id)).toEqual(['a']);
  });
});
