import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { makeTask } from '../test/fakeDatabase';
import { BOARD_TODAY, BOARD_TOMORROW, mountBoard } from '../test/mountBoard';
import TaskEditor from './TaskEditor.vue';
import type { Task } from './types';

beforeAll(() => {
  process.env.TZ = 'Asia/Shanghai';
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

async function editor(stored: Task[] = []) {
  return mountBoard(TaskEditor, { stored });
}

const button = (wrapper: VueWrapper, text: string) => wrapper.findAll('button').find((b) => b.text() === text)!;
const key = (wrapper: VueWrapper, init: KeyboardEventInit) => wrapper.find('.editor-backdrop').trigger('keydown', init);

describe('the task editor', () => {
  it('draws nothing without a draft, and focuses the title when it opens', async () => {
    const { wrapper, state } = await editor();
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false);
    state.newTask();
    await flushPromises();
    const dialog = wrapper.find('[role="dialog"]');
    expect(dialog.attributes('aria-labelledby')).toBe('task-editor-title');
    expect(wrapper.find('#task-editor-title').text()).toBe('新建任务');
    // The title input is the one other parts reach by its id.
    const title = wrapper.get('#new-task-title').element;
    expect(title).toBe(wrapper.find('input[placeholder="想要完成什么？"]').element);
    expect(state.newTaskTitle).toBe(title);
    expect(document.activeElement).toBe(title);
  });

  it('composes a task from every field and saves it as one command', async () => {
    const { wrapper, state, db } = await editor();
    state.section = 'pool';
    state.newTask();
    await flushPromises();
    await wrapper.find('input[placeholder="想要完成什么？"]').setValue('写周报');
    await wrapper.find('textarea').setValue('周五前');
    await button(wrapper, '学习').trigger('click');
    expect(button(wrapper, '未安排').classes('chosen')).toBe(true);
    await button(wrapper, '明日').trigger('click');
    await wrapper.find('input[type="date"]').setValue('2024-05-20');
    await button(wrapper, '重要').trigger('click');
    await button(wrapper, '紧急').trigger('click');
    await button(wrapper, '紧急').trigger('click');
    await button(wrapper, '＋ 添加').trigger('click');
    await flushPromises();
    await wrapper.find('input[placeholder="子任务内容，回车添加下一项"]').setValue('草稿');
    expect(button(wrapper, '学习').attributes('aria-pressed')).toBe('true');
    expect(button(wrapper, '明日').classes('chosen')).toBe(true);

    await button(wrapper, '保存').trigger('click');
    await flushPromises();
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false);
    const [command] = db.commands();
    expect(command.kind).toBe('create_task');
    expect(JSON.parse(command.payload!)).toMatchObject({
      title: '写周报',
      body: '周五前',
      category: 'study',
      scheduled_date: BOARD_TOMORROW,
      due_date: '2024-05-20',
      important: 1,
      urgent: 0,
      completed: 0,
      subtasks: [{ title: '草稿', completed: 0 }],
    });
    expect(state.tasks[0].title).toBe('写周报');
  });

  it('clears the due date to none', async () => {
    const { wrapper, state } = await editor([makeTask({ id: 't', due_date: '2024-05-20' })]);
    state.editTask(state.tasks[0]);
    await flushPromises();
    await wrapper.find('input[type="date"]').setValue('');
    expect(state.creatingTask?.due_date).toBeNull();
  });

  it.each([
    ['nothing', '', '', false, '保存后添加到任务列表', false],
    ['nothing, when editing', '', '', true, '保存后更新任务', false],
    ['its own error', '保存失败：boom。请重试。', '', false, '保存失败：boom。请重试。', false],
    ['a failed queued write', '', '保存失败：disk。', false, '保存失败：disk。 重试之前的保存', true],
    [
      'both: its own first',
      '保存失败：boom。请重试。',
      '保存失败：disk。',
      true,
      '保存失败：boom。请重试。 重试之前的保存',
      true,
    ],
  ])('footer with %s', async (_, creatingError, saveError, editing, text, retry) => {
    const { wrapper, state } = await editor([makeTask({ id: 't' })]);
    if (editing) state.editTask(state.tasks[0]);
    else state.newTask();
    state.creatingError = creatingError;
    state.saveError = saveError;
    await nextTick();
    const footer = wrapper.find('.editor-footer p');
    expect(footer.text()).toBe(text);
    expect(footer.attributes('role')).toBe(creatingError || saveError ? 'alert' : undefined);
    expect(wrapper.find('.link-button').exists()).toBe(retry);
  });

  it('offers no new subtask while a finished task is edited', async () => {
    const { wrapper, state } = await editor([makeTask({ id: 't', completed: 1 }, [['s1', 1]])]);
    state.editTask(state.tasks[0]);
    await flushPromises();
    expect(wrapper.find('#task-editor-title').text()).toBe('编辑任务');
    expect(button(wrapper, '＋ 添加')).toBeUndefined();
    expect(wrapper.find('.subtasks-heading .hint').text()).toBe('取消完成后可新增');
  });

  it('adds the next draft subtask on Enter only after a filled one, focused', async () => {
    const { wrapper, state } = await editor();
    state.newTask();
    await flushPromises();
    await button(wrapper, '＋ 添加').trigger('click');
    await flushPromises();
    const fields = () => wrapper.findAll('input[placeholder="子任务内容，回车添加下一项"]');
    await fields()[0].trigger('keydown', { key: 'Enter' });
    await flushPromises();
    expect(fields()).toHaveLength(1);
    await fields()[0].setValue('一');
    await fields()[0].trigger('keydown', { key: 'Enter' });
    await flushPromises();
    expect(fields()).toHaveLength(2);
    expect(document.activeElement).toBe(fields()[1].element);
    await wrapper.findAll('button[aria-label="移除子任务"]')[0].trigger('click');
    expect(state.creatingTask?.subtasks.map((s) => s.title)).toEqual(['']);
  });

  it('disables everything while saving, and Escape then does nothing', async () => {
    const { wrapper, state, db } = await editor();
    let release!: () => void;
    db.beforeWrite = () => new Promise((resolve) => (release = resolve));
    state.newTask();
    await flushPromises();
    await button(wrapper, '保存').trigger('click');
    await flushPromises();
    expect(state.creatingSaving).toBe(true);
    expect(button(wrapper, '保存中…').attributes('disabled')).toBeDefined();
    const enabled = wrapper
      .findAll('button, input, textarea')
      .filter((c) => !(c.element as HTMLButtonElement).disabled);
    expect(enabled).toEqual([]);
    await key(wrapper, { key: 'Escape' });
    await flushPromises();
    expect(wrapper.find('[role="dialog"]').exists()).toBe(true);
    release();
    await flushPromises();
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false);
  });

  it('keeps a failed save open with its message, and closes after checking the database', async () => {
    const { wrapper, state, db } = await editor();
    db.failNext(() => true, 'database is locked');
    state.newTask();
    await flushPromises();
    await button(wrapper, '保存').trigger('click');
    await flushPromises();
    expect(wrapper.find('.editor-error').text()).toBe('保存失败：database is locked。请重试。');
    const loads = db.loads;
    await key(wrapper, { key: 'Escape' });
    await flushPromises();
    expect(db.loads).toBe(loads + 1);
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false);
  });

  it('closes on Escape without asking and gives the focus back', async () => {
    const { wrapper, state } = await editor();
    const opener = document.body.appendChild(document.createElement('button'));
    opener.focus();
    state.newTask();
    await flushPromises();
    await wrapper.find('input[placeholder="想要完成什么？"]').setValue('未保存');
    await key(wrapper, { key: 'Escape' });
    await flushPromises();
    expect(state.creatingTask).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('keeps Tab inside the dialog: from the save button to the close button and back', async () => {
    const { wrapper, state } = await editor();
    state.newTask();
    await flushPromises();
    const close = wrapper.find<HTMLButtonElement>('button[aria-label="关闭并放弃更改"]');
    const save = button(wrapper, '保存');
    (save.element as HTMLElement).focus();
    await key(wrapper, { key: 'Tab' });
    expect(document.activeElement).toBe(close.element);
    await key(wrapper, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(save.element);
  });

  it('schedules for today from the day buttons', async () => {
    const { wrapper, state } = await editor();
    state.section = 'tomorrow';
    state.newTask();
    await flushPromises();
    await button(wrapper, '今日').trigger('click');
    expect(state.creatingTask?.scheduled_date).toBe(BOARD_TODAY);
    await button(wrapper, '未安排').trigger('click');
    expect(state.creatingTask?.scheduled_date).toBeNull();
  });
});
