import { existsSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h } from 'vue';
import { setTransport, SqlDatabase } from '../native';
import { createLocalDatabase, LOCAL_DATABASE_URL, type LocalDatabase } from '../board/LocalDatabase';
import type { TaskWorkspaceState } from '../board/taskWorkspaceState';
import { useTaskWorkspace } from '../board/useTaskWorkspace';
import { MemoryStorage } from '../test/memoryStorage';
import { FakeShellEnvironment } from '../test/shellEnvironment';
import { startTestHost, testHostProgram, type TestHost } from '../test/testHost';
import { startServer, type TestServer } from '../../../tests/server/server.mjs';
import { createAccountClient } from './accountClient';
import { accountCommands, type AccountCommands } from './accountCommands';
import { SESSION_EXPIRED, useAccountSpace, type AccountSpace } from './useAccountSpace';

// The sign-in and the switches against the real native side (the test host
// prepares, previews and imports real files) and the loopback test server.
// Only the token store is kept in memory here: the Secret Service runs in the
// end-to-end tests, not beside Vitest.

const program = testHostProgram();
if (!program) console.warn('Skipping the account tests against the native side: build norvel-test-host.');

beforeAll(() => {
  process.env.TZ = 'Asia/Shanghai';
});
enableAutoUnmount(afterEach);

describe.skipIf(!program)('sign-in and spaces against the native side', () => {
  let host: TestHost;
  let server: TestServer;
  let db: LocalDatabase;
  let stored: string | null;
  let deletes: number;

  const commands: AccountCommands = {
    ...accountCommands,
    saveAccountToken: async (token) => void (stored = token),
    loadAccountToken: async () => stored,
    deleteAccountToken: async () => {
      deletes++;
      stored = null;
    },
  };

  beforeEach(async () => {
    host = await startTestHost({ timeZone: 'Asia/Shanghai' });
    setTransport(host.transport);
    server = await startServer({ port: 0, allowedOrigins: [location.origin] });
    db = createLocalDatabase();
    stored = null;
    deletes = 0;
  });
  afterEach(async () => {
    setTransport(null);
    await server.close();
    await host.stop();
  });

  // The control endpoints answer no page origin, so they are called from Node itself.
  function control<T>(path: string, body: unknown): Promise<T> {
    return new Promise((resolve, reject) => {
      const call = request(`${server.url}/__test/${path}`, { method: 'POST' }, (reply) => {
        let text = '';
        reply.on('data', (chunk) => (text += chunk));
        reply.on('end', () => resolve(JSON.parse(text) as T));
      });
      call.on('error', reject);
      call.end(JSON.stringify(body));
    });
  }

  const account = (username: string) =>
    control<{ id: string; username: string; access_token: string }>('accounts', {
      username,
      password: 'Correct horse 1',
    });

  async function open(): Promise<{ ws: TaskWorkspaceState; signIn: AccountSpace }> {
    let ws!: TaskWorkspaceState;
    let signIn!: AccountSpace;
    const shell = new FakeShellEnvironment();
    mount(
      defineComponent({
        setup() {
          ws = useTaskWorkspace({ database: db, storage: new MemoryStorage(), win: shell.win, listen: shell.listen });
          signIn = useAccountSpace(ws, {
            database: db,
            commands,
            client: createAccountClient({ baseUrl: server.url }),
          });
          void signIn.restoreSignIn();
          return () => h('div');
        },
      }),
      { attachTo: document.body },
    );
    await vi.waitFor(() => expect(ws.tokenChecked && ws.initialized).toBe(true), { timeout: 60_000 });
    await flushPromises();
    return { ws, signIn };
  }

  async function composeTask(ws: TaskWorkspaceState, title: string) {
    ws.newTask();
    ws.creatingTask!.title = title;
    await ws.saveNewTask();
    expect(ws.creatingError).toBe('');
  }

  it('a stored sign-in with an empty local space opens the account file; the sign-out returns to notes.db', async () => {
    const { id, access_token } = await account('ann');
    stored = access_token;
    const { ws, signIn } = await open();
    expect(ws.userName).toBe('ann');
    expect(db.currentDatabaseUrl()).toBe(`sqlite:account-${id}.db`);
    expect(ws.accountSpaceActive).toBe(true);
    expect(existsSync(join(host.dataFolder, `account-${id}.db`))).toBe(true);

    await composeTask(ws, '账号里的任务');
    await signIn.signOutLocally();
    expect(db.currentDatabaseUrl()).toBe(LOCAL_DATABASE_URL);
    expect(ws.tasks).toEqual([]);
    expect(stored).toBe(null);
    const inAccount = await SqlDatabase.load(`sqlite:account-${id}.db`, { autoCreate: false });
    expect(await inAccount.select('SELECT title FROM tasks')).toEqual([{ title: '账号里的任务' }]);
  });

  it('a sign-in with local tasks previews and imports them into the account file', async () => {
    const { id, access_token } = await account('bob');
    const { ws, signIn } = await open();
    await composeTask(ws, '本机任务');
    await signIn.onSignedIn(access_token, 'bob', id);
    expect(db.currentDatabaseUrl()).toBe(LOCAL_DATABASE_URL);
    expect(signIn.dialog).toMatchObject({ hasLocalData: true, localTaskCount: 1 });

    await signIn.onRequestImportPreview();
    expect(signIn.dialog.importPreview).toEqual({ newTasks: 1, changedTasks: 0, unchangedTasks: 0 });
    await signIn.importLocal();
    expect(signIn.dialog.spaceError).toBe('');
    expect(signIn.dialog.spaceStatus).toBe('导入 1 个，跳过 0 个。本机数据已保留。');
    expect(db.currentDatabaseUrl()).toBe(`sqlite:account-${id}.db`);
    expect(ws.tasks.map((t) => t.title)).toEqual(['本机任务']);
  });

  it('a revoked stored token is deleted at start-up', async () => {
    const { access_token } = await account('cat');
    await control('revoke', { token: access_token });
    stored = access_token;
    const { ws, signIn } = await open();
    expect(signIn.dialog.initialError).toBe(SESSION_EXPIRED);
    expect([stored, deletes, ws.userName]).toEqual([null, 1, '']);
    expect(db.currentDatabaseUrl()).toBe(LOCAL_DATABASE_URL);
  });
});
