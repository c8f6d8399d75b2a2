import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { AccountClient } from '../account/accountClient';
import type { AccountCommands } from '../account/accountCommands';
import { windowShellEnvironmentKey } from '../shell/injection';
import { RELEASE_SEEN_KEY, WELCOME_SEEN_KEY } from '../shell/versionNews';
import type { SyncEngine, SyncRunHooks, SyncRunResult } from '../sync/syncEngine';
import { SYNC_INTERVAL_MS } from '../sync/useSync';
import { FakeDatabase, makeTask } from '../test/fakeDatabase';
import { MemoryStorage } from '../test/memoryStorage';
import { BOARD_NOW, BOARD_TODAY } from '../test/mountBoard';
import { environment } from '../test/shellHarness';
import { taskWorkspaceOptionsKey } from './injection';
import TaskWorkspace from './TaskWorkspace.vue';
import type { SyncConflict } from './types';

// Where the sign-in meets sync in the main view: the interval waits for the
// start-up check, entering the account space runs a sync, the account dialog
// hosts the conflict list, and a sign-out stops and clears sync.

beforeAll(() => {
  process.env.TZ = 'Asia/Shanghai';
});

let mounted: VueWrapper | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

const ID = '0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0';
const DONE: SyncRunResult = {
  pushed: 0,
  pulled: 0,
  historyUploaded: false,
  historyReceived: 0,
  pending: 0,
  conflicts: [],
};
const CONFLICT: SyncConflict = {
  taskId: 't1',
  base: null,
  local: { id: 't1', title: '本机标题' } as unknown as SyncConflict['local'],
  remote: { id: 't1', title: '云端标题' } as unknown as SyncConflict['remote'],
  suggested: null,
  paths: ['title'],
  remoteRevision: 2,
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

async function workspace(options: {
  storedToken: string | null;
  identity?: Promise<{ id: string; username: string }>;
}) {
  // The sync interval's ticks are run by hand: the board's own minute tick
  // would otherwise queue a write in the same instant and the tick (rightly)
  // leave the run to the next one.
  const intervals = vi.spyOn(globalThis, 'setInterval');
  const db = new FakeDatabase();
  let stored = options.storedToken;
  const commands: AccountCommands = {
    saveAccountToken: async (token) => void (stored = token),
    loadAccountToken: async () => stored,
    deleteAccountToken: async () => void (stored = null),
    prepareAccountSpace: async (accountId) => ({
      databaseUrl: `sqlite:account-${accountId}.db`,
      taskCount: 0,
      historyCount: 0,
      imported: false,
      canImport: false,
      outboxCount: 0,
    }),
    previewLocalImport: async () => ({ newTasks: 0, changedTasks: 0, unchangedTasks: 0 }),
    importLocalSpace: async () => ({ imported: 0, skipped: 0 }),
  };
  const fail = () => Promise.reject(new Error('not used'));
  const client: AccountClient = {
    accountRequest: fail,
    requestRegisterEmailCode: fail,
    postRegister: fail,
    requestPasswordResetEmailCode: fail,
    resetPassword: fail,
    postLogin: async () => ({ access_token: 'typed-token' }),
    postLogout: async () => undefined,
    fetchMe: () => options.identity ?? Promise.resolve({ id: ID, username: 'ann' }),
  };
  const conflicts: SyncConflict[] = [];
  const engine = {
    // A run reloads the board after its pull, as the real engine's step callback does.
    syncAll: vi.fn(async (_accountId: string, _token: string, hooks?: SyncRunHooks) => {
      await hooks?.onStep?.('pull');
      return DONE;
    }),
    listConflicts: vi.fn(async () => conflicts.slice()),
    hasPendingOutbox: vi.fn(async () => false),
    resolveConflictWithChoices: vi.fn(async () => void conflicts.splice(0)),
  } satisfies SyncEngine;
  const shell = environment();
  const wrapper = mount(TaskWorkspace, {
    attachTo: document.body,
    global: {
      provide: {
        [windowShellEnvironmentKey as symbol]: shell,
        [taskWorkspaceOptionsKey as symbol]: {
          database: db,
          storage: new MemoryStorage({ [WELCOME_SEEN_KEY]: '1', [RELEASE_SEEN_KEY]: '0.7.0' }),
          now: BOARD_NOW,
          win: shell.win,
          listen: shell.listen,
          account: { commands, client },
          sync: { engine },
        },
      },
    },
  });
  mounted = wrapper;
  await flushPromises();
  const syncButton = () => wrapper.find('.toolbar-sync');
  const syncTicks = () =>
    intervals.mock.calls.filter(([, delay]) => delay === SYNC_INTERVAL_MS).map(([handler]) => handler as () => void);
  const tick = async () => {
    for (const handler of syncTicks()) handler();
    await flushPromises();
  };
  return { wrapper, db, engine, conflicts, syncButton, tick, syncTicks, storedToken: () => stored };
}

describe('sync joined to the sign-in', () => {
  it('starts the interval only when the start-up check has ended, and runs a sync on entering the account space', async () => {
    const identity = deferred<{ id: string; username: string }>();
    const t = await workspace({ storedToken: 'kept-token', identity: identity.promise });
    expect(t.syncButton().attributes('aria-label')).toBe('正在准备账号');
    expect(t.syncTicks()).toHaveLength(0);

    identity.resolve({ id: ID, username: 'ann' });
    await flushPromises();
    expect(t.db.currentDatabaseUrl()).toBe(`sqlite:account-${ID}.db`);
    expect(t.engine.syncAll).toHaveBeenCalledTimes(1);
    expect(t.engine.syncAll).toHaveBeenLastCalledWith(ID, 'kept-token', expect.anything());
    expect(t.syncButton().attributes('aria-label')).toBe('已同步，点击刷新');

    expect(t.syncTicks()).toHaveLength(1);
    await t.tick();
    expect(t.engine.syncAll).toHaveBeenCalledTimes(2);
  });

  it('signed out, the button asks for a sign-in and the interval runs nothing', async () => {
    const t = await workspace({ storedToken: null });
    expect(t.syncButton().attributes('aria-label')).toBe('同步：请先登录');
    await t.tick();
    expect(t.engine.syncAll).not.toHaveBeenCalled();
  });

  it('a sign-in in the dialog enters the account space and syncs with the new token', async () => {
    const t = await workspace({ storedToken: null });
    await t.wrapper.find('input[name="username"]').setValue('ann');
    await t.wrapper.find('input[name="password"]').setValue('secret');
    await t.wrapper.find('form').trigger('submit');
    await flushPromises();
    expect(t.engine.syncAll).toHaveBeenCalledTimes(1);
    expect(t.engine.syncAll).toHaveBeenLastCalledWith(ID, 'typed-token', expect.anything());
  });

  it('lists conflicts in the account dialog, resolves them, and a sign-out stops and clears sync', async () => {
    const t = await workspace({ storedToken: 'kept-token' });
    // The run loads the account space's task and its conflict.
    t.db.stored = [makeTask({ id: 't1', title: '本机标题', scheduled_date: BOARD_TODAY })];
    t.conflicts.push(CONFLICT);
    await t.syncButton().trigger('click');
    // A run the user asked for shows its spinner for a second at least.
    await vi.waitFor(() => expect(t.syncButton().attributes('aria-label')).toBe('处理同步冲突'), { timeout: 60_000 });

    // An edit on the board while the conflict is open: "保留本机" keeps the
    // task as it is now, so that is what the list shows.
    await t.wrapper.find('.task-title').setValue('后来改的标题');
    await t.syncButton().trigger('click');
    await flushPromises();
    const dialog = () => t.wrapper.find('.account-dialog');
    expect(dialog().find('.sync-conflict').text()).toContain('本机：后来改的标题；云端：云端标题');
    await dialog().find('.sync-conflict-choice button').trigger('click');
    const apply = dialog()
      .findAll('.sync-conflict button')
      .find((b) => b.text() === '应用选择')!;
    await apply.trigger('click');
    await flushPromises();
    expect(t.engine.resolveConflictWithChoices).toHaveBeenCalledWith(ID, CONFLICT, { title: 'local' });
    expect(dialog().find('.sync-conflict').exists()).toBe(false);
    expect(dialog().find('[role="status"]').text()).not.toBe('');

    // The next conflict is still open when the user signs out.
    t.conflicts.push(CONFLICT);
    await t.tick();
    expect(dialog().find('.sync-conflict').exists()).toBe(true);
    const runs = t.engine.syncAll.mock.calls.length;
    await dialog().find('button.sign-out').trigger('click');
    await flushPromises();
    const confirm = dialog()
      .findAll('button')
      .find((b) => b.text() === '确认退出')!;
    await confirm.trigger('click');
    await flushPromises();

    expect(t.storedToken()).toBeNull();
    expect(t.syncButton().attributes('aria-label')).toBe('同步：请先登录');
    expect(t.syncButton().attributes('title')).toBe('同步：请先登录');
    expect(t.wrapper.find('.sync-conflict').exists()).toBe(false);
    await t.tick();
    expect(t.engine.syncAll).toHaveBeenCalledTimes(runs);
  });

  // The run that follows a resolution writes its own status at once: a
  // refusal must stay in view, with the choices, until one press applies them.
  it('keeps a refused resolution in view with the choices selected, and one press applies them again', async () => {
    const t = await workspace({ storedToken: 'kept-token' });
    t.db.stored = [makeTask({ id: 't1', title: '本机标题', scheduled_date: BOARD_TODAY })];
    t.conflicts.push(CONFLICT);
    await t.syncButton().trigger('click');
    await vi.waitFor(() => expect(t.syncButton().attributes('aria-label')).toBe('处理同步冲突'), { timeout: 60_000 });
    await t.syncButton().trigger('click');
    await flushPromises();
    const dialog = () => t.wrapper.find('.account-dialog');
    const apply = () =>
      dialog()
        .findAll('.sync-conflict button')
        .find((b) => b.text() === '应用选择')!;
    t.engine.resolveConflictWithChoices.mockRejectedValueOnce(new Error('待同步操作已变化，请重试。'));
    await dialog().findAll('.sync-conflict-choice button')[1].trigger('click');
    await apply().trigger('click');
    await flushPromises();

    expect(t.engine.syncAll.mock.calls.length).toBeGreaterThan(1);
    expect(dialog().find('.sync-conflict [role="alert"]').text()).toBe(
      '处理冲突失败：Error: 待同步操作已变化，请重试。',
    );
    expect(dialog().find('.sync-conflict-choice button.selected').text()).toBe('保留云端');
    expect(apply().attributes('disabled')).toBeUndefined();
    await apply().trigger('click');
    await flushPromises();
    expect(t.engine.resolveConflictWithChoices.mock.calls.map((call) => (call as unknown[])[2])).toEqual([
      { title: 'remote' },
      { title: 'remote' },
    ]);
    expect(dialog().find('.sync-conflict').exists()).toBe(false);
    expect(dialog().find('[role="alert"]').exists()).toBe(false);
  });
});
