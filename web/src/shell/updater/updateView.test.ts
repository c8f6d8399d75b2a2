import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../native';
import { taskWorkspaceOptionsKey } from '../../board/injection';
import TaskWorkspace from '../../board/TaskWorkspace.vue';
import { FakeDatabase, makeTask } from '../../test/fakeDatabase';
import { MemoryStorage } from '../../test/memoryStorage';
import { BOARD_NOW, BOARD_TODAY } from '../../test/mountBoard';
import { environment } from '../../test/shellHarness';
import { windowShellEnvironmentKey } from '../injection';
import { RELEASE_SEEN_KEY, WELCOME_SEEN_KEY } from '../versionNews';
import { FakeUpdaterBridge, offer } from './fakeUpdaterBridge';

/** Waits end on what they wait for; the limit only ends one that would never end. */
const HANG_LIMIT = { timeout: 60_000 };

// Updates inside the workspace view: the silent check at mount, the entry,
// the dialog opened from the entry and from the settings page, and the
// guard that refuses while the composer is open.

beforeAll(() => {
  process.env.TZ = 'Asia/Shanghai';
});

let mounted: VueWrapper | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  setTransport(null);
  delete window.__norvelShell;
  localStorage.clear();
  document.body.innerHTML = '';
});

async function view(firstCheck: ReturnType<typeof offer> | null, supported = true) {
  if (supported) window.__norvelShell = { updateFeed: true };
  const bridge = new FakeUpdaterBridge();
  bridge.checks.push(firstCheck);
  setTransport((cmd, args) => bridge.invoke(cmd, args));
  const db = new FakeDatabase();
  db.stored = [makeTask({ id: 'a', scheduled_date: BOARD_TODAY })];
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
  const dialog = () => wrapper.find('.update-dialog');
  return { wrapper, bridge, click, dialog };
}

describe('updates in the workspace view', () => {
  it('a silent check that finds an update shows only the entry; the entry opens the dialog without a new check', async () => {
    const { wrapper, bridge, click, dialog } = await view(offer('0.7.1', 1));
    expect(bridge.count('check')).toBe(1);
    const entry = wrapper.get('nav .update-entry');
    expect(entry.attributes('aria-label')).toBe('有可用更新');
    expect((dialog().element as HTMLDialogElement).open).toBe(false);

    await click('.update-entry');
    expect((dialog().element as HTMLDialogElement).open).toBe(true);
    expect(dialog().get('.confirm-description').text()).toBe('可用版本 0.7.1');
    expect(dialog().find('[role="status"]').exists()).toBe(false);
    expect(bridge.count('check')).toBe(1);
    expect(document.activeElement).toBe(dialog().get('.confirm-cancel').element);
  });

  it('"检查更新" on the settings page opens the dialog and checks: "已是最新版本"', async () => {
    const { wrapper, bridge, click, dialog } = await view(null);
    expect(wrapper.find('.update-entry').exists()).toBe(false);
    await click('.account-entry');
    await click('[role="menuitem"]', '设置');
    await click('.settings-page .confirm-return', '检查更新');
    expect(bridge.count('check')).toBe(2);
    expect((dialog().element as HTMLDialogElement).open).toBe(true);
    expect(dialog().get('[role="status"]').text()).toBe('已是最新版本');
    expect(
      dialog()
        .findAll('button')
        .map((b) => b.text()),
    ).toEqual(['关闭']);
  });

  it('the guard refuses with the composer open, and the update goes through once it is closed', async () => {
    const { wrapper, bridge, click, dialog } = await view(offer('0.7.1', 1));
    await click('.add-task');
    expect(wrapper.find('.editor').exists()).toBe(true);
    await click('.update-entry');
    bridge.checks.push(offer('0.7.1', 2));
    await click('.update-dialog .confirm-return', '更新并重启');
    await vi.waitFor(() => expect(dialog().find('.settings-error').exists()).toBe(true), HANG_LIMIT);
    expect(dialog().get('.settings-error').text()).toBe('请先保存或关闭正在编辑的任务。');
    expect(bridge.count('install')).toBe(0);

    await click('.editor .cancel');
    bridge.checks.push(offer('0.7.1', 3));
    await click('.update-dialog .confirm-return', '更新并重启');
    await vi.waitFor(() => expect(bridge.count('install')).toBe(1), HANG_LIMIT);
    expect(dialog().get('[role="status"]').text()).toBe('正在准备安装…');
  });

  it('outside a shell with an update feed there is no check, no dialog and no update section', async () => {
    const { wrapper, bridge, click, dialog } = await view(offer('0.7.1', 1), false);
    // The sign-in restore still reads the stored token; nothing asks the updater.
    expect(bridge.calls.filter((call) => call.cmd.startsWith('plugin:updater'))).toEqual([]);
    expect(dialog().exists()).toBe(false);
    await click('.account-entry');
    await click('[role="menuitem"]', '设置');
    expect(wrapper.text()).not.toContain('软件更新');
  });
});
