import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import SyncButton from './SyncButton.vue';
import SyncConflictList from './SyncConflictList.vue';
import type { Payload } from './payload';
import type { SyncConflict } from '../board/types';

const SUB = 'b1c2d3e4-0000-4000-8000-000000000001';

function task(over: Record<string, unknown> = {}): Payload {
  return {
    id: 't1',
    title: '写周报',
    body: '',
    category: null,
    due_date: null,
    scheduled_date: null,
    important: 0,
    urgent: 0,
    completed: 0,
    sort_order: 0,
    created_at: '2026-01-01T00:00:00.000Z',
    updated_at: '2026-01-01T00:00:00.000Z',
    subtasks: [
      {
        id: SUB,
        task_id: 't1',
        title: '本机步骤',
        completed: 0,
        sort_order: 0,
        created_at: '2026-01-01T00:00:00.000Z',
      },
    ],
    ...over,
  } as Payload;
}

const fieldConflict: SyncConflict = {
  taskId: 't1',
  base: task(),
  local: task({ sort_order: 0 }),
  remote: task({ sort_order: 3, subtasks: [{ ...task().subtasks[0], title: '云端步骤' }] }),
  suggested: task(),
  paths: ['sort_order', `subtasks.${SUB}.title`],
  remoteRevision: 3,
};
const deletion: SyncConflict = {
  taskId: 't2',
  base: task(),
  local: null,
  remote: task({ id: 't2', title: '云端标题' }),
  suggested: null,
  paths: ['task'],
  remoteRevision: 3,
};

const titleConflict: SyncConflict = {
  taskId: 't1',
  base: task(),
  local: task({ title: '本机标题' }),
  remote: task({ title: '云端标题' }),
  suggested: task(),
  paths: ['title'],
  remoteRevision: 3,
};

function rows(wrapper: ReturnType<typeof mount>) {
  return wrapper.findAll('.sync-conflict-choice').map((row) => row.find('span').text().replace(/\s+/g, ' '));
}

describe('SyncConflictList', () => {
  it("labels each path and shows both sides' values as the user reads them", () => {
    const wrapper = mount(SyncConflictList, {
      props: { syncStatus: '有 2 个任务需要处理冲突。', syncBusy: false, syncConflicts: [fieldConflict, deletion] },
    });
    expect(wrapper.find('.account-message').text()).toBe('有 2 个任务需要处理冲突。');
    expect(wrapper.find('h3').text()).toBe('需要处理的冲突（2）');
    expect(wrapper.findAll('.sync-conflict > strong').map((s) => s.text())).toEqual(['写周报', '云端标题']);
    expect(rows(wrapper)).toEqual([
      '排序 本机：否 / 未完成；云端：3',
      '子任务标题 本机：本机步骤；云端：云端步骤',
      '任务删除或修改 本机：已删除；云端：云端标题',
    ]);
  });

  // "保留本机" keeps the task as it is now: an edit made while the conflict is
  // open is what the list shows for this device, and the heading names the
  // task as the board does.
  it.each([
    [
      'an edit of the conflicting field',
      titleConflict,
      [task({ title: '后来改的标题', body: '后来写的正文' })],
      '后来改的标题',
      '标题 本机：后来改的标题；云端：云端标题',
    ],
    [
      'an edit of a task the server deleted',
      { ...deletion, taskId: 't1', remote: null, local: task() },
      [task({ title: '还要做' })],
      '还要做',
      '任务删除或修改 本机：还要做；云端：已删除',
    ],
    // A task deleted here since stays deleted, whichever side is kept.
    ['a deletion here', titleConflict, [], '云端标题', '标题 本机：空；云端：空'],
  ] as const)('shows what each choice applies after %s', async (_name, conflict, tasks, heading, row) => {
    const wrapper = mount(SyncConflictList, {
      props: { syncStatus: '', syncBusy: false, syncConflicts: [conflict], tasks: tasks as never },
    });
    expect(wrapper.find('.sync-conflict > strong').text()).toBe(heading);
    expect(rows(wrapper)).toEqual([row]);
  });

  it('follows an edit made while the list is open', async () => {
    const board = [task({ title: '本机标题' })];
    const wrapper = mount(SyncConflictList, {
      props: { syncStatus: '', syncBusy: false, syncConflicts: [titleConflict], tasks: board as never },
    });
    await wrapper.setProps({ tasks: [task({ title: '再改一次' })] as never });
    expect(rows(wrapper)).toEqual(['标题 本机：再改一次；云端：云端标题']);
  });

  it('applies only when every path has a choice and no sync runs, with the last choice per path', async () => {
    const wrapper = mount(SyncConflictList, {
      props: { syncStatus: '', syncBusy: false, syncConflicts: [fieldConflict] },
    });
    const apply = wrapper.find('.account-submit');
    const [first, second] = wrapper.findAll('.sync-conflict-choice');
    await first.findAll('button')[0].trigger('click');
    expect(apply.attributes('disabled')).toBeDefined();
    await second.findAll('button')[0].trigger('click');
    await second.findAll('button')[1].trigger('click');
    expect(second.findAll('button')[1].classes()).toContain('selected');
    expect(second.findAll('button')[0].classes()).not.toContain('selected');
    await wrapper.setProps({ syncBusy: true });
    expect(apply.attributes('disabled')).toBeDefined();
    await wrapper.setProps({ syncBusy: false });
    await apply.trigger('click');
    expect(wrapper.emitted('resolveConflict')).toEqual([
      ['t1', { sort_order: 'local', [`subtasks.${SUB}.title`]: 'remote' }],
    ]);
  });
});

describe('SyncConflictList after a refused resolution', () => {
  it('shows the refusal beside its conflict and keeps the choices, dropping only paths no longer shown', async () => {
    const wrapper = mount(SyncConflictList, {
      props: { syncStatus: '', syncBusy: false, syncConflicts: [fieldConflict, deletion] },
    });
    const [first, second] = wrapper.findAll('.sync-conflict-choice');
    await first.findAll('button')[0].trigger('click');
    await second.findAll('button')[1].trigger('click');
    await wrapper.find('.account-submit').trigger('click');
    expect(wrapper.emitted('choose')).toEqual([
      ['t1', 'sort_order', 'local'],
      ['t1', `subtasks.${SUB}.title`, 'remote'],
    ]);

    // The run after the refusal writes its own status and reloads the list;
    // an edit since has changed the conflict's paths.
    await wrapper.setProps({
      syncStatus: '有 2 个任务需要处理冲突。',
      syncConflicts: [{ ...fieldConflict, paths: ['sort_order', 'title'] }, deletion],
      resolutionFailure: { taskId: 't1', message: '处理冲突失败：待同步操作已变化，请重试。' },
    });
    const [article, other] = wrapper.findAll('.sync-conflict');
    expect(article.find('[role="alert"]').text()).toBe('处理冲突失败：待同步操作已变化，请重试。');
    expect(other.find('[role="alert"]').exists()).toBe(false);
    expect(wrapper.find('.account-message').text()).toBe('有 2 个任务需要处理冲突。');
    const selected = () =>
      article.findAll('.sync-conflict-choice').map((row) => row.findAll('button.selected').map((b) => b.text()));
    expect(selected()).toEqual([['保留本机'], []]);
    const apply = article.find('.account-submit');
    expect(apply.attributes('disabled')).toBeDefined();

    await article.findAll('.sync-conflict-choice')[1].findAll('button')[1].trigger('click');
    await apply.trigger('click');
    expect(wrapper.emitted('resolveConflict')).toEqual([
      ['t1', { sort_order: 'local', [`subtasks.${SUB}.title`]: 'remote' }],
      ['t1', { sort_order: 'local', title: 'remote' }],
    ]);
  });
});

describe('SyncButton', () => {
  const props = {
    label: '立即同步',
    busy: false,
    disabled: false,
    accountSpaceActive: true,
    hasPendingSync: true,
    pendingCount: 0,
    conflictCount: 0,
    status: '任务和历史已是最新状态。',
    applying: false,
  };

  it('shows the pending dot, its title parts and a live label, and is never disabled as a control', async () => {
    const wrapper = mount(SyncButton, { props });
    const button = wrapper.find('button');
    expect(button.classes()).toEqual(['window-icon', 'toolbar-sync', 'sync-pending-dot']);
    expect(button.attributes('title')).toBe('立即同步 · 有任务待同步 · 任务和历史已是最新状态。');
    expect(button.attributes('aria-description')).toBe('有任务待同步');
    expect(wrapper.find('.toolbar-sync-status').text()).toBe('立即同步');
    await wrapper.setProps({ pendingCount: 1, label: '同步：本机修改待保存', disabled: false });
    expect(button.attributes('aria-disabled')).toBe('true');
    expect(button.attributes('disabled')).toBeUndefined();
    await button.trigger('click');
    expect(wrapper.emitted('click')).toHaveLength(1);
    await wrapper.setProps({ applying: true, busy: true });
    expect(button.classes()).toContain('is-syncing');
    expect(wrapper.find('.sync-applying-status').text()).toBe('正在安全写入云端变更…');
    wrapper.unmount();
  });

  it('holds off keys and text input to the board while the overlay shows', async () => {
    const wrapper = mount(SyncButton, { props });
    const input = document.createElement('input');
    document.body.append(input);
    const typed = () => {
      const events = [
        new KeyboardEvent('keydown', { key: 'x', bubbles: true, cancelable: true }),
        new InputEvent('beforeinput', { data: 'x', inputType: 'insertText', bubbles: true, cancelable: true }),
      ];
      return events.map((event) => input.dispatchEvent(event));
    };
    expect(typed()).toEqual([true, true]);
    await wrapper.setProps({ applying: true });
    expect(typed()).toEqual([false, false]);
    await wrapper.setProps({ applying: false });
    expect(typed()).toEqual([true, true]);
    await wrapper.setProps({ applying: true });
    wrapper.unmount();
    expect(typed()).toEqual([true, true]);
    input.remove();
  });
});
