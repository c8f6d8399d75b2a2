import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../native';
import { FakeBridge } from '../test/fakeBridge';
import { inTimeZone } from '../test/timeZone';
import {
  createLocalDatabase,
  INVALID_SPACE_URL,
  LOCAL_DATABASE_URL,
  SELECT_SUBTASKS,
  SELECT_TASKS,
} from './LocalDatabase';

const ACCOUNT = 'sqlite:account-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.db';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge();
  setTransport(bridge.transport);
});
afterEach(() => setTransport(null));

describe('LocalDatabase', () => {
  it('opens the local space without options and makes it current', async () => {
    const db = createLocalDatabase();
    expect(db.currentDatabase()).toBeNull();
    expect(db.currentDatabaseUrl()).toBe(LOCAL_DATABASE_URL);
    const handle = await db.openLocalDatabase();
    expect(bridge.calls).toEqual([{ cmd: 'plugin:sql|load', args: { db: LOCAL_DATABASE_URL } }]);
    expect(db.currentDatabase()).toBe(handle);
  });

  it.each([
    ['upper-case hex', 'sqlite:account-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.db'],
    ['35 characters', 'sqlite:account-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f.db'],
    ['37 characters', 'sqlite:account-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f00.db'],
    ['another name', 'sqlite:other.db'],
    ['a folder', 'sqlite:../notes.db'],
    ['an absolute path', 'sqlite:/tmp/account-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.db'],
    ['no scheme', 'notes.db'],
    ['a trailing suffix', 'sqlite:notes.db.bak'],
  ])('refuses a space URL with %s, loading nothing', async (_, url) => {
    const db = createLocalDatabase();
    await expect(db.openSpaceDatabase(url)).rejects.toThrow(INVALID_SPACE_URL);
    expect(bridge.calls).toEqual([]);
  });

  it.each([LOCAL_DATABASE_URL, ACCOUNT])('opens %s without creating it and leaves the current one', async (url) => {
    const db = createLocalDatabase();
    bridge.files.add(ACCOUNT);
    const handle = await db.openSpaceDatabase(url);
    expect(handle.path).toBe(url);
    expect(bridge.calls).toEqual([{ cmd: 'plugin:sql|load', args: { db: url, options: { autoCreate: false } } }]);
    expect(db.currentDatabase()).toBeNull();
  });

  it('passes on the bridge refusal of a missing space file', async () => {
    const db = createLocalDatabase();
    await expect(db.openSpaceDatabase(ACCOUNT)).rejects.toBe(`file of ${ACCOUNT} does not exist`);
  });

  describe('switchDatabase', () => {
    it('keeps the current handle open when given one of the same path', async () => {
      const db = createLocalDatabase();
      const local = await db.openLocalDatabase();
      const again = await db.openSpaceDatabase(LOCAL_DATABASE_URL);
      await db.switchDatabase(again);
      expect(db.currentDatabase()).toBe(local);
      expect(bridge.callsOf('plugin:sql|close')).toEqual([]);
      expect(bridge.loaded.has(LOCAL_DATABASE_URL)).toBe(true);
    });

    it('closes the current handle and makes the new one current', async () => {
      const db = createLocalDatabase();
      bridge.files.add(ACCOUNT);
      await db.openLocalDatabase();
      const account = await db.openSpaceDatabase(ACCOUNT);
      await db.switchDatabase(account);
      expect(bridge.callsOf('plugin:sql|close')).toEqual([
        { cmd: 'plugin:sql|close', args: { db: LOCAL_DATABASE_URL } },
      ]);
      expect(db.currentDatabase()).toBe(account);
      expect(db.currentDatabaseUrl()).toBe(ACCOUNT);
    });

    it('changes nothing when the close fails', async () => {
      const db = createLocalDatabase();
      bridge.files.add(ACCOUNT);
      const local = await db.openLocalDatabase();
      const account = await db.openSpaceDatabase(ACCOUNT);
      bridge.failNext((c) => c.cmd === 'plugin:sql|close', 'database is locked');
      await expect(db.switchDatabase(account)).rejects.toBe('database is locked');
      expect(db.currentDatabase()).toBe(local);
      expect(db.currentDatabaseUrl()).toBe(LOCAL_DATABASE_URL);
    });
  });

  it('loads tasks with their subtasks, leaving out subtasks of tasks that are gone', async () => {
    const db = createLocalDatabase();
    await db.openLocalDatabase();
    bridge.rows = (_, query) =>
      query === SELECT_TASKS
        ? [{ id: 'b' }, { id: 'a' }]
        : query === SELECT_SUBTASKS
          ? [
              { id: 's1', task_id: 'a' },
              { id: 's2', task_id: 'a' },
              { id: 's3', task_id: 'b' },
              { id: 's4', task_id: 'gone' },
            ]
          : [];
    const tasks = await db.loadTasks();
    expect(tasks.map((t) => [t.id, t.subtasks.map((s) => s.id)])).toEqual([
      ['b', ['s3']],
      ['a', ['s1', 's2']],
    ]);
  });

  it('counts 0 when the reply has no row', async () => {
    const db = createLocalDatabase();
    await db.openLocalDatabase();
    expect(await db.countTasks()).toBe(0);
    expect(await db.countHistory()).toBe(0);
    bridge.rows = () => [{ count: 7 }];
    expect(await db.countTasks()).toBe(7);
  });

  it('writes a command with the local day of its time and the time in UTC', () =>
    inTimeZone('Asia/Shanghai', async () => {
      const db = createLocalDatabase();
      await db.openLocalDatabase();
      const time = new Date(2024, 4, 31, 23, 59, 59, 900);
      await db.insertLocalCommand('update_task', 't1', null, { id: 't1', title: '写' }, time, 'op-1');
      const [call] = bridge.callsOf('plugin:sql|execute');
      expect(call.args.values).toEqual([
        'op-1',
        'update_task',
        't1',
        null,
        '{"id":"t1","title":"写"}',
        '2024-05-31',
        '2024-05-31T15:59:59.900Z',
      ]);
    }));

  it('sends nothing for an empty order', async () => {
    const db = createLocalDatabase();
    await db.openLocalDatabase();
    await db.updateTaskOrder([]);
    await db.updateSubtaskOrder('t1', []);
    expect(bridge.callsOf('plugin:sql|execute')).toEqual([]);
  });

  it('passes ids as one bound JSON value, whatever they contain', async () => {
    const db = createLocalDatabase();
    await db.openLocalDatabase();
    await db.updateTaskOrder(["it's", 'b"; DROP TABLE tasks; --']);
    const [call] = bridge.callsOf('plugin:sql|execute');
    expect(call.args.query).not.toContain("it's");
    expect(call.args.values).toEqual([JSON.stringify(["it's", 'b"; DROP TABLE tasks; --'])]);
  });

  it('refuses writes before a database is open', async () => {
    const db = createLocalDatabase();
    await expect(db.recordObservation()).rejects.toThrow('本机数据库尚未打开');
    expect(bridge.calls).toEqual([]);
  });

  describe('a write bound to a space', () => {
    it('goes to the current database when that space is current', async () => {
      const db = createLocalDatabase();
      const local = await db.openLocalDatabase();
      await db.recordObservation(false, '2024-05-01', '2024-05-01T00:00:00.000Z', local);
      expect(bridge.calls.map((c) => [c.cmd, c.args.db])).toEqual([
        ['plugin:sql|load', LOCAL_DATABASE_URL],
        ['plugin:sql|execute', LOCAL_DATABASE_URL],
      ]);
    });

    it('goes to its own space after a switch, opening it again without creating it', async () => {
      const db = createLocalDatabase();
      bridge.files.add(ACCOUNT);
      const local = await db.openLocalDatabase();
      await db.switchDatabase(await db.openSpaceDatabase(ACCOUNT));
      bridge.calls.length = 0;

      await db.insertLocalCommand('delete_task', 't1', null, null, new Date(), 'op-1', local);
      expect(bridge.calls.map((c) => [c.cmd, c.args.db, c.args.options])).toEqual([
        ['plugin:sql|load', LOCAL_DATABASE_URL, { autoCreate: false }],
        ['plugin:sql|execute', LOCAL_DATABASE_URL, undefined],
        ['plugin:sql|close', LOCAL_DATABASE_URL, undefined],
      ]);
      expect(db.currentDatabaseUrl()).toBe(ACCOUNT);
      expect(bridge.loaded.has(ACCOUNT)).toBe(true);
    });

    it('fails without touching the current space when its own cannot be opened', async () => {
      const db = createLocalDatabase();
      bridge.files.add(ACCOUNT);
      const local = await db.openLocalDatabase();
      await db.switchDatabase(await db.openSpaceDatabase(ACCOUNT));
      bridge.files.delete(LOCAL_DATABASE_URL);
      bridge.calls.length = 0;
      await expect(db.updateTaskOrder(['a'], local)).rejects.toContain('does not exist');
      expect(bridge.callsOf('plugin:sql|execute')).toEqual([]);
    });
  });
});
