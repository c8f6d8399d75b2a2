import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { taskWorkspaceOptionsKey } from '../board/injection';
import TaskWorkspace from '../board/TaskWorkspace.vue';
import { windowShellEnvironmentKey } from '../shell/injection';
import { RELEASE_SEEN_KEY, WELCOME_SEEN_KEY } from '../shell/versionNews';
import { FakeDatabase, makeTask } from '../test/fakeDatabase';
import { MemoryStorage } from '../test/memoryStorage';
import { BOARD_NOW, BOARD_TODAY } from '../test/mountBoard';
import { environment } from '../test/shellHarness';
import type { AccountClient } from './accountClient';
import type { AccountCommands } from './accountCommands';

// The account dialog inside the workspace view: its one opening at start-up,
// the settings-and-me menu's "我的" with the signed-in name, and the focus
// going back to the corner's button when the dialog closes.

beforeAll(() => {
  process.env.TZ = 'Asia/Shanghai';
});

let mounted: VueWrapper | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  document.body.innerHTML = '';
});

const ID = '0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0';

async function workspace() {
  const db = new FakeDatabase();
  db.stored = [makeTask({ id: 'a', scheduled_date: BOARD_TODAY })];
  let stored: string | null = null;
  const commands: AccountCommands = {
    saveAccountToken: async (token) => void (stored = token),
    loadAccountToken: async () => stored,
    deleteAccountToken: async () => void (stored = null),
    prepareAccountSpace: async (accountId) => ({
      databaseUrl: `sqlite:account-${accountId}.db`,
      taskCount: 0,
      historyCount: 0,
      imported: false,
      canImport: true,
      outboxCount: 0,
    }),
    previewLocalImport: async () => ({ newTasks: 1, changedTasks: 0, unchangedTasks: 0 }),
    importLocalSpace: async () => ({ imported: 1, skipped: 0 }),
  };
  const fail = () => Promise.reject(new Error('not used'));
  const client: AccountClient = {
    accountRequest: fail,
    requestRegisterEmailCode: fail,
    postRegister: fail,
    requestPasswordResetEmailCode: fail,
    resetPassword: fail,
    postLogin: async () => ({ access_token: 'tok' }),
    postLogout: async () => undefined,
    fetchMe: async () => ({ id: ID, username: 'ann' }),
  };
  const shell = environment();
  const storage = new MemoryStorage({ [WELCOME_SEEN_KEY]: '1', [RELEASE_SEEN_KEY]: '0.7.0' });
  const wrapper = mount(TaskWorkspace, {
    attachTo: document.body,
    global: {
      provide: {
        [windowShellEnvironmentKey as symbol]: shell,
        [taskWorkspaceOptionsKey as symbol]: {
          database: db,
          storage,
          now: BOARD_NOW,
          win: shell.win,
          listen: shell.listen,
          account: { commands, client },
        },
      },
    },
  });
  mounted = wrapper;
  await flushPromises();
  const click = async (selector: string, text?: string) => {
    const found = wrapper.findAll(selector).find((node) => text === undefined || node.text().startsWith(text));
    if (!found) throw new Error(`no ${selector} ${text ?? ''}`);
    await found.trigger('click');
    await flushPromises();
  };
  return { wrapper, click };
}

describe('account dialog in the workspace', () => {
  it('opens once at start-up offering offline use; "我的" opens it again and closing focuses the corner', async () => {
    const { wrapper, click } = await workspace();
    expect(wrapper.find('.account-dialog').exists()).toBe(true);
    await click('.account-dialog button', '离线使用');
    expect(wrapper.find('.account-dialog').exists()).toBe(false);
    expect(document.activeElement).toBe(wrapper.find('.account-entry').element);

    await click('.account-entry');
    expect(wrapper.find('.account-menu-detail').text()).toBe('账号');
    await click('.account-menu-item', '我的');
    expect(wrapper.find('.account-menu').exists()).toBe(false);
    expect(wrapper.findAll('.account-dialog button').map((b) => b.text())).not.toContain('离线使用');
    await wrapper.find('.account-backdrop').trigger('keydown', { key: 'Escape' });
    await flushPromises();
    expect(wrapper.find('.account-dialog').exists()).toBe(false);
    expect(document.activeElement).toBe(wrapper.find('.account-entry').element);
  });

  it('a sign-in with local tasks keeps the dialog on the choice and the menu shows the name', async () => {
    const { wrapper, click } = await workspace();
    await wrapper.find('input[name="username"]').setValue('ann');
    await wrapper.find('input[name="password"]').setValue('secret');
    await wrapper.find('form').trigger('submit');
    await flushPromises();
    expect(wrapper.find('.account-dialog').text()).toContain('已登录：ann');
    expect(wrapper.find('.account-dialog').text()).toContain('这台电脑存有 1 个任务。');
    await click('.account-close');
    await click('.account-entry');
    expect(wrapper.find('.account-menu-detail').text()).toBe('ann');
  });
});
