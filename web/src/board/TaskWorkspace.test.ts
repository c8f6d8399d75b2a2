import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { windowShellEnvironmentKey } from '../shell/injection';
import { FakeDatabase, makeTask } from '../test/fakeDatabase';
import { MemoryStorage } from '../test/memoryStorage';
import { BOARD_NOW, BOARD_TODAY, BOARD_TOMORROW } from '../test/mountBoard';
import { environment } from '../test/shellHarness';
import { taskWorkspaceOptionsKey } from './injection';
import TaskWorkspace from './TaskWorkspace.vue';
import type { Task } from './types';

beforeAll(() => {
  process.env.TZ = 'Asia/Shanghai';
});

let mounted: VueWrapper | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.restoreAllMocks();
  localStorage.clear();
  document.body.innerHTML = '';
});

async function workspace(stored: Task[]) {
  const db = new FakeDatabase();
  db.stored = stored;
  let ids = 0;
  const shell = environment();
  const wrapper = mount(TaskWorkspace, {
    attachTo: document.body,
    global: {
      provide: {
        [windowShellEnvironmentKey as symbol]: shell,
        [taskWorkspaceOptionsKey as symbol]: {
          database: db,
          storage: new MemoryStorage(),
          now: BOARD_NOW,
          newId: () => `new-${++ids}`,
          win: shell.win,
          listen: shell.listen,
        },
      },
    },
  });
  mounted = wrapper;
  await flushPromises();
  db.writes.length = 0;
  const click = async (selector: string, text?: string) => {
    const found = wrapper.findAll(selector).find((node) => text === undefined || node.text() === text);
    if (!found) throw new Error(`no ${selector} ${text ?? ''}`);
    await found.trigger('click');
    await flushPromises();
  };
  const rowIds = () => wrapper.findAll('.task-list article').map((a) => a.attributes('data-task-id'));
  return { wrapper, db, click, rowIds };
}

const dialog = (wrapper: VueWrapper) => wrapper.find('.delete-dialog');

describe('the workspace view', () => {
  it('narrows every section to the chosen category, and "全部" shows uncategorised tasks again', async () => {
    const { wrapper, click, rowIds } = await workspace([
      makeTask({ id: 'work-today', category: 'work', scheduled_date: BOARD_TODAY }),
      makeTask({ id: 'none-today', scheduled_date: BOARD_TODAY }),
      makeTask({ id: 'work-tomorrow', category: 'work', scheduled_date: BOARD_TOMORROW }),
      makeTask({ id: 'life-pool', category: 'life' }),
      makeTask({ id: 'work-pool', category: 'work' }),
    ]);
    const tabs = wrapper.find('[role="group"][aria-label="任务分类"]');
    expect(tabs.findAll('button').map((b) => b.text())).toEqual(['全部', '工作', '生活', '学习']);
    expect(tabs.find('.selected').text()).toBe('全部');

    await click('.category-tabs button', '工作');
    expect(tabs.find('[aria-pressed="true"]').text()).toBe('工作');
    expect(rowIds()).toEqual(['work-today']);
    await click('.section-button', '明日');
    expect(rowIds()).toEqual(['work-tomorrow']);
    await click('.section-button', '任务池');
    expect(rowIds()).toEqual(['work-today', 'work-tomorrow', 'work-pool']);
    expect(wrapper.find('.section-button.selected').text()).toBe('任务池');
    await click('.category-tabs button', '全部');
    expect(rowIds()).toHaveLength(5);
  });

  it('shows the grabbing cursor on the whole panel while a row holds the pointer', async () => {
    const { wrapper } = await workspace([makeTask({ id: 'a', scheduled_date: BOARD_TODAY })]);
    const handle = wrapper.find('.drag-handle');
    const event = (type: string) =>
      new PointerEvent(type, { pointerId: 3, isPrimary: true, button: 0, clientX: 5, clientY: 5, bubbles: true });
    handle.element.dispatchEvent(event('pointerdown'));
    await nextTick();
    expect(wrapper.find('main.panel > .grab-cursor').exists()).toBe(true);
    handle.element.dispatchEvent(event('pointerup'));
    await nextTick();
    expect(wrapper.find('.grab-cursor').exists()).toBe(false);
  });
});

describe('the delete dialog', () => {
  it.each([
    [
      'a task without a day, from the pool',
      makeTask({ id: 't', title: '' }),
      'pool',
      '.delete',
      { role: 'alertdialog', title: '删除任务？', name: '未命名', text: '删除后无法撤销。', buttons: ['取消', '删除'] },
    ],
    [
      'a task with three subtasks',
      makeTask({ id: 't', title: '搬家' }, [
        ['a', 0],
        ['b', 0],
        ['c', 1],
      ]),
      'pool',
      '.delete',
      {
        role: 'alertdialog',
        title: '删除任务？',
        name: '搬家',
        text: '将同时删除 3 个子任务，无法撤销。',
        buttons: ['取消', '删除'],
      },
    ],
    [
      'a task scheduled for today',
      makeTask({ id: 't', title: '跑步', scheduled_date: BOARD_TODAY }),
      'today',
      '.delete',
      {
        role: 'dialog',
        title: '处理任务',
        name: '跑步',
        text: '移回任务池取消日期安排，保留任务。删除任务删除后无法撤销。',
        buttons: ['取消', '确认'],
      },
    ],
    [
      'a subtask of a scheduled task',
      makeTask({ id: 't', scheduled_date: BOARD_TODAY }, [['子一', 0]]),
      'today',
      '.subtask-remove',
      { role: 'alertdialog', title: '删除子任务？', name: '子一', text: '删除后无法撤销。', buttons: ['取消', '删除'] },
    ],
  ] as const)('for %s', async (_, task, section, opener, expected) => {
    const { wrapper, click } = await workspace([task]);
    await click('.section-button', { today: '今日', pool: '任务池' }[section]);
    await click(`.task-list ${opener}`);
    const box = dialog(wrapper);
    const describedBy = box.attributes('aria-describedby')!.split(' ');
    expect({
      role: box.attributes('role'),
      title: box.find('h2').text(),
      name: box.find('.delete-name').text(),
      text: box
        .find(expected.role === 'dialog' ? '.delete-options' : '.delete-description')
        .text()
        .replace(/\s+/g, ''),
      buttons: box.findAll('.delete-actions button').map((b) => b.text()),
    }).toEqual({ ...expected, text: expected.text.replace(/\s+/g, '') });
    expect(describedBy).toEqual(
      expected.role === 'dialog' ? ['delete-dialog-name'] : ['delete-dialog-name', 'delete-dialog-description'],
    );
    expect(box.attributes('aria-modal')).toBe('true');
    expect(document.activeElement).toBe(box.find('.delete-cancel').element);
  });

  it('deletes a task after "删除", with one write', async () => {
    const { wrapper, db, click, rowIds } = await workspace([makeTask({ id: 'a' }), makeTask({ id: 'b' })]);
    await click('.section-button', '任务池');
    await click('[data-task-id="a"] .delete');
    await click('.delete-confirm', '删除');
    expect(dialog(wrapper).exists()).toBe(false);
    expect(rowIds()).toEqual(['b']);
    expect(db.commands().map((c) => [c.kind, c.taskId])).toEqual([['delete_task', 'a']]);
  });

  it('asks how to handle a scheduled task, and moves it back to the pool', async () => {
    const { wrapper, db, click, rowIds } = await workspace([makeTask({ id: 'a', scheduled_date: BOARD_TODAY })]);
    await click('[data-task-id="a"] .delete');
    const confirm = () => wrapper.find('.delete-confirm');
    expect(confirm().attributes('disabled')).toBeDefined();
    await wrapper.find('input[value="delete"]').setValue(true);
    expect(confirm().classes()).toContain('destructive');
    await wrapper.find('input[value="return"]').setValue(true);
    expect(confirm().classes()).toContain('gentle');
    expect(wrapper.find('.return-option').classes('chosen')).toBe(true);
    await click('.delete-confirm');
    expect(dialog(wrapper).exists()).toBe(false);
    expect(rowIds()).toEqual([]);
    await click('.section-button', '任务池');
    expect(rowIds()).toEqual(['a']);
    expect(db.commands().map((c) => [c.kind, JSON.parse(c.payload!).scheduled_date])).toEqual([['update_task', null]]);
  });

  it('deletes a scheduled task when that is chosen', async () => {
    const { wrapper, db, click } = await workspace([makeTask({ id: 'a', scheduled_date: BOARD_TODAY }, [['s', 0]])]);
    await click('[data-task-id="a"] .delete');
    await wrapper.find('input[value="delete"]').setValue(true);
    expect(wrapper.find('.delete-forever small').text()).toBe('将同时删除 1 个子任务，无法撤销。');
    await click('.delete-confirm');
    expect(db.commands().map((c) => c.kind)).toEqual(['delete_task']);
  });

  it('starts every opening without a choice', async () => {
    const { wrapper, click } = await workspace([makeTask({ id: 'a', scheduled_date: BOARD_TODAY })]);
    await click('[data-task-id="a"] .delete');
    await wrapper.find('input[value="delete"]').setValue(true);
    await click('.delete-cancel');
    await click('[data-task-id="a"] .delete');
    expect(wrapper.find('.delete-confirm').attributes('disabled')).toBeDefined();
    expect(wrapper.findAll<HTMLInputElement>('input[name="delete-action"]').some((r) => r.element.checked)).toBe(false);
  });

  it('closes on Escape without a change and gives the focus back to the delete button of the row', async () => {
    const { wrapper, db } = await workspace([makeTask({ id: 'a', scheduled_date: BOARD_TODAY })]);
    const remove = wrapper.find<HTMLButtonElement>('[data-task-id="a"] .delete');
    remove.element.focus();
    await remove.trigger('click');
    await flushPromises();
    await wrapper.find('.delete-backdrop').trigger('keydown', { key: 'Escape' });
    await flushPromises();
    expect(dialog(wrapper).exists()).toBe(false);
    expect(db.writes).toEqual([]);
    expect(document.activeElement).toBe(remove.element);
  });

  it('keeps Tab inside the dialog, with the radio group as one stop', async () => {
    const { wrapper, click } = await workspace([makeTask({ id: 'a', scheduled_date: BOARD_TODAY })]);
    await click('[data-task-id="a"] .delete');
    const tab = async (shiftKey = false) => {
      await wrapper.find('.delete-backdrop').trigger('keydown', { key: 'Tab', shiftKey });
    };
    // "确认" is disabled: the stops are the first radio and "取消".
    const cancel = wrapper.find('.delete-cancel').element;
    expect(document.activeElement).toBe(cancel);
    await tab();
    expect(document.activeElement).toBe(wrapper.find('input[value="return"]').element);
    await tab(true);
    expect(document.activeElement).toBe(cancel);
  });
});
