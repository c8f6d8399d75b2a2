import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { defineComponent, h } from 'vue';
import { setTransport, SqlDatabase } from '../native';
import { LOCAL_DATABASE_URL } from '../board/LocalDatabase';
import type { Task } from '../board/types';
import { useTaskWorkspace } from '../board/useTaskWorkspace';
import type { TaskWorkspaceState } from '../board/taskWorkspaceState';
import { FakeDatabase, makeTask } from '../test/fakeDatabase';
import { MemoryStorage } from '../test/memoryStorage';
import { FakeShellEnvironment } from '../test/shellEnvironment';
import { AccountServiceError, type AccountClient } from './accountClient';
import type { AccountCommands, AccountSpaceStatus } from './accountCommands';
import {
  CREDENTIAL_STORE_FAILED,
  SESSION_EXPIRED,
  SESSION_UNVERIFIED,
  SIGN_OUT_BUSY,
  SIGN_OUT_DELETE_FAILED,
  USING_ACCOUNT_SPACE,
  useAccountSpace,
  type AccountSpace,
} from './useAccountSpace';

const ID = '0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0';
const OTHER = '9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d';
const ACCOUNT_URL = `sqlite:account-${ID}.db`;

enableAutoUnmount(afterEach);
beforeEach(() => setTransport(async () => true));
afterEach(() => setTransport(null));

/** Two spaces with their own tasks; loads read the space of the handle given. */
class SpacesDatabase extends FakeDatabase {
  spaces: Record<string, Task[]> = { [LOCAL_DATABASE_URL]: [], [ACCOUNT_URL]: [] };
  history = 0;
  override async loadTasks(handle?: SqlDatabase | null) {
    this.loads++;
    if (this.failLoad) throw this.failLoad;
    return structuredClone(this.spaces[handle?.path ?? this.currentDatabaseUrl()] ?? []);
  }
  override async countTasks() {
    return this.spaces[this.currentDatabaseUrl()].length;
  }
  override async countHistory() {
    return this.history;
  }
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const status = (over: Partial<AccountSpaceStatus> = {}): AccountSpaceStatus => ({
  databaseUrl: ACCOUNT_URL,
  taskCount: 0,
  historyCount: 0,
  imported: false,
  canImport: true,
  outboxCount: 0,
  ...over,
});

class FakeCommands implements AccountCommands {
  stored: string | null = null;
  calls: string[] = [];
  loadFailure: unknown = null;
  deleteFailure: unknown = null;
  loadGate: Promise<void> = Promise.resolve();
  prepared = status();
  async saveAccountToken(token: string) {
    this.calls.push('save');
    this.stored = token;
  }
  async loadAccountToken() {
    this.calls.push('load');
    await this.loadGate;
    if (this.loadFailure) throw this.loadFailure;
    return this.stored;
  }
  async deleteAccountToken() {
    this.calls.push('delete');
    if (this.deleteFailure) throw this.deleteFailure;
    this.stored = null;
  }
  async prepareAccountSpace(accountId: string) {
    this.calls.push(`prepare ${accountId}`);
    return { ...this.prepared, databaseUrl: `sqlite:account-${accountId}.db` };
  }
  async previewLocalImport(accountId: string) {
    this.calls.push(`preview ${accountId}`);
    return { newTasks: 2, changedTasks: 1, unchangedTasks: 0 };
  }
  async importLocalSpace(accountId: string) {
    this.calls.push(`import ${accountId}`);
    return { imported: 3, skipped: 1 };
  }
}

function clientWith(fetchMe: (token: string) => Promise<{ id: string; username: string }>): AccountClient {
  const unused = () => Promise.reject(new Error('not used'));
  return {
    accountRequest: unused,
    requestRegisterEmailCode: unused,
    postRegister: unused,
    requestPasswordResetEmailCode: unused,
    resetPassword: unused,
    postLogin: unused,
    postLogout: unused,
    fetchMe,
  };
}

interface Setup {
  local?: Task[];
  account?: Task[];
  token?: string | null;
  fetchMe?: (token: string) => Promise<{ id: string; username: string }>;
  arrange?: (commands: FakeCommands, db: SpacesDatabase) => void;
}

async function start(setup: Setup = {}) {
  const db = new SpacesDatabase();
  db.spaces[LOCAL_DATABASE_URL] = setup.local ?? [];
  db.spaces[ACCOUNT_URL] = setup.account ?? [];
  const commands = new FakeCommands();
  commands.stored = setup.token === undefined ? null : setup.token;
  setup.arrange?.(commands, db);
  const client = clientWith(setup.fetchMe ?? (async () => ({ id: ID, username: 'ann' })));
  let ws!: TaskWorkspaceState;
  let account!: AccountSpace;
  const shell = new FakeShellEnvironment();
  const syncRuns: string[] = [];
  const wrapper = mount(
    defineComponent({
      setup() {
        ws = useTaskWorkspace({ database: db, storage: new MemoryStorage(), win: shell.win, listen: shell.listen });
        account = useAccountSpace(ws, { database: db, commands, client });
        account.connectSync({
          runSync: async () => void syncRuns.push(db.currentDatabaseUrl()),
          replaceTasksFromSync: (tasks) => ws.replaceTasks(tasks),
        });
        void account.restoreSignIn();
        return () => h('div');
      },
    }),
    { attachTo: document.body },
  );
  await flushPromises();
  // The welcome guide of a first start is closed, so the start-up opening can happen.
  ws.showWelcome = false;
  ws.showUpdateNotes = false;
  await flushPromises();
  return { db, commands, ws, account, wrapper, syncRuns };
}

describe('start-up restore', () => {
  it('without a stored token: stays local and opens the dialog offering offline use', async () => {
    const { ws, account, commands, db } = await start({ local: [makeTask({ id: 'a' })] });
    expect(ws.tokenChecked).toBe(true);
    expect(commands.calls).toEqual(['load']);
    expect(db.currentDatabaseUrl()).toBe(LOCAL_DATABASE_URL);
    expect(account.dialog).toMatchObject({ open: true, startup: true, initialError: '' });
  });

  it.each([
    ['an empty local space switches by itself', [], false, true, false],
    ['local tasks and an earlier import switch by itself', [makeTask({ id: 'l' })], true, true, false],
    [
      'local tasks without an earlier import stay local and open the choice',
      [makeTask({ id: 'l' })],
      false,
      false,
      true,
    ],
  ])('with a valid token, %s', async (_, local, imported, switched, dialogOpen) => {
    const { ws, account, db, syncRuns } = await start({
      local,
      account: [makeTask({ id: 'remote' })],
      token: 'tok',
      arrange: (c) => (c.prepared = status({ imported, taskCount: 1 })),
    });
    expect(ws.userName).toBe('ann');
    expect(ws.accountId).toBe(ID);
    expect(ws.accountDatabaseUrl).toBe(ACCOUNT_URL);
    expect(account.accessToken()).toBe('tok');
    expect(ws.accountSpaceActive).toBe(switched);
    expect(db.currentDatabaseUrl()).toBe(switched ? ACCOUNT_URL : LOCAL_DATABASE_URL);
    expect(ws.tasks.map((t) => t.id)).toEqual(switched ? ['remote'] : ['l']);
    expect(syncRuns).toEqual(switched ? [ACCOUNT_URL] : []);
    expect(account.dialog.open).toBe(dialogOpen);
    expect(account.dialog.startup).toBe(false);
    expect(ws.preparingSpace).toBe(false);
  });

  it.each<[string, Partial<Setup>, string, string | null, string[]]>([
    [
      'a 401 deletes the stored token',
      { fetchMe: () => Promise.reject(new AccountServiceError('expired', 401)) },
      SESSION_EXPIRED,
      null,
      ['load', 'delete'],
    ],
    [
      'an unreachable server keeps it',
      { fetchMe: () => Promise.reject(new AccountServiceError('无法连接账号服务，请检查网络或稍后重试。')) },
      SESSION_UNVERIFIED,
      'tok',
      ['load'],
    ],
    [
      'a 500 keeps it',
      { fetchMe: () => Promise.reject(new AccountServiceError('x', 500)) },
      SESSION_UNVERIFIED,
      'tok',
      ['load'],
    ],
    [
      'a failing credential store',
      { arrange: (c) => (c.loadFailure = '无法读取登录凭据：no bus') },
      CREDENTIAL_STORE_FAILED,
      'tok',
      ['load'],
    ],
    [
      'a 401 whose delete fails',
      {
        fetchMe: () => Promise.reject(new AccountServiceError('expired', 401)),
        arrange: (c) => (c.deleteFailure = '无法清除登录凭据：locked'),
      },
      CREDENTIAL_STORE_FAILED,
      'tok',
      ['load', 'delete'],
    ],
  ])('%s and stays signed out', async (_, setup, message, kept, calls) => {
    const { ws, account, commands, db } = await start({ token: 'tok', ...setup });
    expect(account.dialog.initialError).toBe(message);
    expect(commands.stored).toBe(kept);
    expect(commands.calls).toEqual(calls);
    expect(ws.userName).toBe('');
    expect(account.accessToken()).toBe('');
    expect(ws.tokenChecked).toBe(true);
    expect(db.currentDatabaseUrl()).toBe(LOCAL_DATABASE_URL);
    expect(account.dialog).toMatchObject({ open: true, startup: true });
  });

  it('refuses a manual sign-in and a sign-out until the check has ended, so a late restore cannot mix accounts', async () => {
    const me = deferred<{ id: string; username: string }>();
    const { ws, account, commands, db } = await start({ token: 'stored', fetchMe: () => me.promise });
    expect(ws.tokenChecked).toBe(false);
    await account.onSignedIn('fresh', 'bob', OTHER);
    await expect(account.signOutLocally()).rejects.toThrow(SIGN_OUT_BUSY);
    expect(ws.userName).toBe('');
    expect(commands.calls).toEqual(['load']);

    me.reject(new AccountServiceError('expired', 401));
    await flushPromises();
    expect(ws.tokenChecked).toBe(true);
    expect(commands.calls).toEqual(['load', 'delete']);
    // After the check, a sign-in goes through as usual.
    await account.onSignedIn('fresh', 'bob', OTHER);
    expect(account.accessToken()).toBe('fresh');
    expect(ws.accountId).toBe(OTHER);
    expect(ws.accountDatabaseUrl).toBe(`sqlite:account-${OTHER}.db`);
    expect(db.currentDatabaseUrl()).toBe(`sqlite:account-${OTHER}.db`);
  });
});

describe('switching with the local data', () => {
  async function signedInWithLocalData(arrange?: Setup['arrange']) {
    const started = await start({ local: [makeTask({ id: 'l' })], account: [makeTask({ id: 'remote' })], arrange });
    await started.account.onSignedIn('tok', 'ann', ID);
    return started;
  }

  it('a sign-in with local data stays local and offers the choice', async () => {
    const { ws, account } = await signedInWithLocalData((_c, db) => (db.history = 4));
    expect(ws.accountSpaceActive).toBe(false);
    expect(account.dialog).toMatchObject({ hasLocalData: true, localTaskCount: 1, localHistoryCount: 4 });
    expect(account.dialog.spaceStatus).toBe('账号本机空间已准备好。');
  });

  it('the preview, then the import switches with its counts and keeps the dialog open', async () => {
    const { ws, account, commands, db } = await signedInWithLocalData();
    await account.onRequestImportPreview();
    expect(account.dialog.importPreview).toEqual({ newTasks: 2, changedTasks: 1, unchangedTasks: 0 });
    await account.importLocal();
    expect(commands.calls.slice(-2)).toEqual([`preview ${ID}`, `import ${ID}`]);
    expect(db.currentDatabaseUrl()).toBe(ACCOUNT_URL);
    expect(ws.tasks.map((t) => t.id)).toEqual(['remote']);
    expect(account.dialog).toMatchObject({
      spaceStatus: '导入 3 个，跳过 1 个。本机数据已保留。',
      importPreview: null,
      hasLocalData: false,
      open: true,
    });
  });

  it('an import flag without an import says the account space is in use', async () => {
    const { account, commands } = await signedInWithLocalData((c) => (c.prepared = status({ canImport: false })));
    await account.importLocal();
    expect(commands.calls).not.toContain(`import ${ID}`);
    expect(account.dialog.spaceStatus).toBe(USING_ACCOUNT_SPACE);
  });

  it('a switch while another operation holds the guard fails and leaves the guard to it', async () => {
    const { ws, account, db } = await signedInWithLocalData();
    await ws.beginSpaceSwitch();
    await account.onActivateSpace();
    expect(account.dialog.spaceError).toBe('切换数据空间失败：Error: 正在切换数据空间');
    expect(db.currentDatabaseUrl()).toBe(LOCAL_DATABASE_URL);
    expect(ws.switchingSpace).toBe(true);
    expect(ws.preparingSpace).toBe(false);
  });

  it('an edit queued before the switch is written to the local space', async () => {
    const { ws, account, db } = await signedInWithLocalData();
    const gate = deferred<void>();
    db.beforeWrite = () => gate.promise;
    ws.tasks[0].title = 'edited';
    ws.saveTask(ws.tasks[0]);
    const switching = account.onActivateSpace();
    await flushPromises();
    expect(db.currentDatabaseUrl()).toBe(LOCAL_DATABASE_URL);
    gate.resolve();
    await switching;
    expect(db.currentDatabaseUrl()).toBe(ACCOUNT_URL);
    expect(db.commands().map((c) => [c.kind, c.space])).toEqual([['update_task', LOCAL_DATABASE_URL]]);
  });
});

describe('signing out', () => {
  it('switches back to the local tasks before the token is deleted, and clears the sign-in', async () => {
    const { ws, account, commands, db } = await start({
      local: [makeTask({ id: 'l' })],
      account: [makeTask({ id: 'remote' })],
      token: 'tok',
      arrange: (c) => (c.prepared = status({ imported: true })),
    });
    expect(db.currentDatabaseUrl()).toBe(ACCOUNT_URL);
    ws.syncStatus = 'done';
    ws.syncPhase = 'success';
    let boardAtDelete: string[] = [];
    const deleteToken = commands.deleteAccountToken.bind(commands);
    commands.deleteAccountToken = async () => {
      boardAtDelete = ws.tasks.map((t) => t.id);
      await deleteToken();
    };
    await account.signOutLocally();
    expect(boardAtDelete).toEqual(['l']);
    expect(db.currentDatabaseUrl()).toBe(LOCAL_DATABASE_URL);
    expect(commands.stored).toBe(null);
    expect([ws.userName, ws.accountId, ws.accountDatabaseUrl, account.accessToken()]).toEqual(['', '', '', '']);
    expect([ws.accountSpaceActive, ws.signingOut, ws.switchingSpace, ws.syncStatus, ws.syncPhase]).toEqual([
      false,
      false,
      false,
      '',
      'idle',
    ]);
  });

  it('a token that cannot be deleted leaves the board local and the user signed in', async () => {
    const { ws, account, commands, db } = await start({ token: 'tok' });
    expect(db.currentDatabaseUrl()).toBe(ACCOUNT_URL);
    commands.deleteFailure = 'locked';
    await expect(account.signOutLocally()).rejects.toThrow(SIGN_OUT_DELETE_FAILED);
    expect(db.currentDatabaseUrl()).toBe(LOCAL_DATABASE_URL);
    expect(ws.userName).toBe('ann');
    expect(account.accessToken()).toBe('tok');
    expect(ws.switchingSpace).toBe(false);
  });

  it('is refused while a sync runs', async () => {
    const { ws, account } = await start({ token: 'tok' });
    ws.syncing = true;
    await expect(account.signOutLocally()).rejects.toThrow(SIGN_OUT_BUSY);
    expect(ws.userName).toBe('ann');
  });
});
