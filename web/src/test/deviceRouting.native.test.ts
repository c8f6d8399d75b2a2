// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { setTransport } from '../native';
import { createSimDevice } from './convergence/device';
import {
  createAccount,
  nativeSyncAvailable,
  newTask,
  startDevice,
  startSyncServer,
  syncServerAvailable,
  type TestServer,
} from './syncDevices';
import { testHostProgram } from './testHost';

// The page's modules reach the native side through one transport that the
// test devices share. Work of two devices that interleaves on the event loop
// must still read each device's own file: a read made after the other
// device's work began goes to the device whose work made it.

const runnable = !!testHostProgram() && syncServerAvailable() && (await nativeSyncAvailable());
if (!runnable)
  console.warn(
    'Skipping the device routing checks: they need norvel-test-host with the sync commands, and tests/server.',
  );

interface TwoDevices {
  run: [<T>(work: () => Promise<T>) => Promise<T>, <T>(work: () => Promise<T>) => Promise<T>];
  titles: [() => Promise<string[]>, () => Promise<string[]>];
  createOnFirst(title: string): Promise<void>;
  stop(): Promise<void>;
}

const TITLES = 'SELECT title FROM tasks ORDER BY title';

describe.skipIf(!runnable)('test devices side by side', () => {
  let server: TestServer;
  beforeAll(async () => {
    server = await startSyncServer();
  });
  afterAll(async () => {
    await server.close();
    setTransport(null);
  });

  const kinds: [string, () => Promise<TwoDevices>][] = [
    [
      'the convergence devices',
      async () => {
        server.reset();
        const account = await createAccount(server);
        const a = await createSimDevice('A', server, account);
        const b = await createSimDevice('B', server, account);
        await a.openAccountSpace();
        await b.openAccountSpace();
        const titles = (device: typeof a) => async () =>
          (await device.current().select<{ title: string }>(TITLES)).map((row) => row.title);
        return {
          run: [a.run, b.run],
          titles: [titles(a), titles(b)],
          createOnFirst: (title) => {
            const task = newTask(title);
            return a.run(() => a.db.insertLocalCommand('create_task', task.id, null, task));
          },
          stop: async () => {
            await a.stop();
            await b.stop();
          },
        };
      },
    ],
    [
      'the sync test devices',
      async () => {
        server.reset();
        const account = await createAccount(server);
        const a = await startDevice('A', server, account);
        const b = await startDevice('B', server, account);
        const titles = (device: typeof a) => async () =>
          (await device.db.currentDatabase()!.select<{ title: string }>(TITLES)).map((row) => row.title);
        return {
          run: [a.run, b.run],
          titles: [titles(a), titles(b)],
          createOnFirst: (title) => {
            const task = newTask(title);
            return a.run(() => a.db.insertLocalCommand('create_task', task.id, null, task));
          },
          stop: async () => {
            await a.stop();
            await b.stop();
          },
        };
      },
    ],
  ];

  it.each(kinds)('%s read their own files while their work interleaves', async (_name, start) => {
    const devices = await start();
    try {
      await devices.createOnFirst('only on A');
      let resume!: () => void;
      const bStarted = new Promise<void>((done) => (resume = done));
      // A's work waits until B's has begun and is itself waiting on its
      // host; A's read is made then, and B's after it.
      const onA = devices.run[0](async () => {
        await bStarted;
        return devices.titles[0]();
      });
      const onB = devices.run[1](async () => {
        resume();
        const first = await devices.titles[1]();
        const second = await devices.titles[1]();
        return [first, second];
      });
      expect(await onA).toEqual(['only on A']);
      expect(await onB).toEqual([[], []]);
      // And each again on its own afterwards.
      expect(await devices.run[0](devices.titles[0])).toEqual(['only on A']);
      expect(await devices.run[1](devices.titles[1])).toEqual([]);
    } finally {
      await devices.stop();
    }
  });
});
