import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../native';
import { windowShellEnvironmentKey } from '../shell/injection';
import { useMinimizeDestination } from '../shell/minimizeDestination';
import { RELEASE_SEEN_KEY, WELCOME_SEEN_KEY } from '../shell/versionNews';
import { FakeDatabase, makeTask } from '../test/fakeDatabase';
import { MemoryStorage } from '../test/memoryStorage';
import { BOARD_NOW, BOARD_TODAY } from '../test/mountBoard';
import { environment } from '../test/shellHarness';
import { taskWorkspaceOptionsKey } from './injection';
import LocalSpaceSection from './LocalSpaceSection.vue';
import TaskWorkspace from './TaskWorkspace.vue';

// The settings page and the exit inside the workspace view: switching
// between board and settings, the settings-and-me corner, the minimise
// destination shared with the frame, emptying the local space, and the
// frame's close button.

beforeAll(() => {
  process.env.TZ = 'Asia/Shanghai';
});

let mounted: VueWrapper | null = null;
beforeEach(() => {
  useMinimizeDestination().setDestination('ask');
});
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.restoreAllMocks();
  setTransport(null);
  localStorage.clear();
  document.body.innerHTML = '';
});

async function workspace() {
  const db = new FakeDatabase();
  db.stored = [makeTask({ id: 'a', scheduled_date: BOARD_TODAY })];
  const shell = environment();
  // Seen before: neither the guide nor the news covers the view.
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
  const openSettings = async () => {
    await click('.account-entry');
    await click('[role="menuitem"]', '设置');
  };
  const page = () => wrapper.get('.settings-page');
  const board = () => wrapper.get('.task-list');
  return { wrapper, db, shell, click, openSettings, page, board };
}

describe('board and settings', () => {
  it('starts on the board; "设置" in the menu shows the general tab, hides the category tabs and selects no section', async () => {
    const { wrapper, openSettings, page, board } = await workspace();
    expect(board().isVisible()).toBe(true);
    const early = wrapper.find('.settings-page');
    expect(early.exists() && early.isVisible()).toBe(false);
    await openSettings();
    expect(wrapper.find('[role="menu"]').exists()).toBe(false);
    expect(page().isVisible()).toBe(true);
    expect(board().isVisible()).toBe(false);
    expect(page().get('.settings-tabs .selected').text()).toBe('常规');
    expect(wrapper.find('.category-tabs').exists()).toBe(false);
    expect(wrapper.find('.section-button.selected').exists()).toBe(false);
  });

  it('builds the page hidden after the opened board, so that it keeps its state from then on', async () => {
    const { wrapper, page } = await workspace();
    await vi.waitFor(() => expect(wrapper.find('.settings-page').exists()).toBe(true), { timeout: 60_000 });
    expect(page().isVisible()).toBe(false);
  });

  it('a section button returns to the board with that section', async () => {
    const { wrapper, click, openSettings, board } = await workspace();
    await openSettings();
    await click('.section-button', '明日');
    expect(board().isVisible()).toBe(true);
    expect(wrapper.get('.section-button.selected').text()).toBe('明日');
    expect(wrapper.find('.category-tabs').exists()).toBe(true);
  });

  it('the close button returns to the board and focuses the settings-and-me button', async () => {
    const { wrapper, click, openSettings, board } = await workspace();
    await openSettings();
    await click('.settings-close');
    expect(board().isVisible()).toBe(true);
    expect(document.activeElement).toBe(wrapper.get('.account-entry').element);
  });

  it('reopens on the tab it was left on, with the data content as it was', async () => {
    const { wrapper, click, openSettings } = await workspace();
    await openSettings();
    await click('.settings-tabs button', '数据管理');
    const section = wrapper.findComponent(LocalSpaceSection).element;
    await click('.section-button', '今日');
    await openSettings();
    expect(wrapper.get('.settings-tabs .selected').text()).toBe('数据管理');
    expect(wrapper.findComponent(LocalSpaceSection).element).toBe(section);
  });

  it('keeps the board as it was while the page is shown', async () => {
    const { wrapper, click, openSettings } = await workspace();
    await click('.section-button', '任务池');
    const list = wrapper.get('.task-list').element;
    await openSettings();
    await click('.settings-close');
    expect(wrapper.get('.task-list').element).toBe(list);
    expect(wrapper.get('.section-button.selected').text()).toBe('任务池');
  });
});

describe('the minimise destination from the page', () => {
  it('"隐藏到系统托盘" makes the frame\'s minimise button hide the window without asking', async () => {
    const { wrapper, shell, openSettings } = await workspace();
    await openSettings();
    await wrapper.get('select[aria-label="点击缩小按钮时"]').setValue('tray');
    expect(localStorage.getItem('tavlo.minimize-destination.v1')).toBe('tray');
    await wrapper.get('.minimize-trigger').trigger('click');
    await flushPromises();
    expect(wrapper.find('#minimize-prompt').exists()).toBe(false);
    expect(shell.win.ops('hide', 'minimize')).toEqual(['hide']);
  });

  it('a refused write shows "设置保存失败：…" until a later change succeeds, also across closing the page', async () => {
    const { wrapper, click, openSettings } = await workspace();
    await openSettings();
    const select = () => wrapper.get('select[aria-label="点击缩小按钮时"]');
    const alert = () => wrapper.find('section[aria-labelledby="window-settings-title"] [role="alert"]');
    const write = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('storage is full');
    });
    await select().setValue('taskbar');
    expect(alert().text()).toBe('设置保存失败：Error: storage is full');
    expect(useMinimizeDestination().destination.value).toBe('ask');
    expect((select().element as HTMLSelectElement).value).toBe('ask');
    await click('.settings-close');
    await openSettings();
    expect(alert().exists()).toBe(true);
    write.mockRestore();
    await select().setValue('taskbar');
    expect(alert().exists()).toBe(false);
    expect(useMinimizeDestination().destination.value).toBe('taskbar');
  });
});

describe('the settings-and-me corner in the view', () => {
  it('closes on a press elsewhere in the window and shows "账号" while signed out', async () => {
    const { wrapper, click } = await workspace();
    await click('.account-entry');
    expect(wrapper.get('[role="menu"]').text()).toContain('账号');
    wrapper.get('.task-list').element.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    await flushPromises();
    expect(wrapper.find('[role="menu"]').exists()).toBe(false);
  });
});

describe('emptying the local space from the page', () => {
  it('clears with the counts shown and empties the board', async () => {
    const { wrapper, click, openSettings } = await workspace();
    const commands: string[] = [];
    setTransport(async (cmd) => {
      commands.push(cmd);
      if (cmd === 'inspect_local_space') return { taskCount: 1, subtaskCount: 0, historyCount: 4 };
      return null;
    });
    await openSettings();
    await click('.settings-tabs button', '数据管理');
    await click('.local-clear-button');
    expect(wrapper.get('#local-clear-counts').text()).toBe(
      '将删除 1 个任务、0 个子任务和 4 条历史记录。此操作无法撤销。',
    );
    await click('.confirm-delete', '确认清空');
    expect(commands).toEqual(['inspect_local_space', 'clear_local_space']);
    expect(wrapper.get('.local-space [role="status"]').text()).toBe('本机空间已清空。');
    await click('.section-button', '今日');
    expect(wrapper.findAll('.task-list article')).toHaveLength(0);
  });
});

describe("the frame's close button", () => {
  it('asks, and "关闭应用" destroys the window', async () => {
    const { wrapper, shell, click } = await workspace();
    await click('button.close');
    expect(shell.win.destroyed).toBe(false);
    expect(wrapper.get('.exit-dialog #exit-title').text()).toBe('关闭 Norvel？');
    await click('.confirm-exit');
    expect(shell.win.destroyed).toBe(true);
  });
});
