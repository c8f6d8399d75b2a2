import { flushPromises, type DOMWrapper } from '@vue/test-utils';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { makeTask } from '../test/fakeDatabase';
import { BOARD_TODAY, BOARD_TOMORROW, mountBoard } from '../test/mountBoard';
import TaskList from './TaskList.vue';
import type { Section, Task } from './types';

beforeAll(() => {
  process.env.TZ = 'Asia/Shanghai';
});
// The page's stack of elements under a point (the test DOM has no layout).
function pointAt(stack: (x: number, y: number) => Element[]): void {
  Object.defineProperty(document, 'elementsFromPoint', { configurable: true, value: stack });
}

afterEach(() => {
  delete (document as Partial<Document>).elementsFromPoint;
  vi.restoreAllMocks();
  localStorage.clear();
  document.body.innerHTML = '';
});

/** Mounts a row for a task the way the list does: the prop is the workspace's own object. */
async function mountRow(stored: Task, section: Section = 'today') {
  const mounted = await mountBoard(TaskList, { stored: [stored] });
  mounted.state.section = section;
  await nextTick();
  const task = mounted.state.tasks[0];
  const wrapper = mounted.wrapper;
  return { ...mounted, task, find: (selector: string) => wrapper.find(`article ${selector}`) };
}

const payloads = (db: Awaited<ReturnType<typeof mountBoard>>['db']) =>
  db.commands().map((command) => ({ kind: command.kind, object: command.payload && JSON.parse(command.payload) }));

describe('the controls of a row', () => {
  it.each([
    [
      'an unfinished task of today',
      makeTask({ id: 't', scheduled_date: BOARD_TODAY }, [['s1', 0]]),
      'today' as Section,
      { body: true, marks: true, schedule: false, subtasks: true, newSubtask: true, struck: false },
    ],
    [
      'a finished task of today',
      makeTask({ id: 't', scheduled_date: BOARD_TODAY, completed: 1 }, [['s1', 1]]),
      'today' as Section,
      { body: false, marks: false, schedule: false, subtasks: false, newSubtask: false, struck: true },
    ],
    [
      'a finished task in the pool',
      makeTask({ id: 't', scheduled_date: BOARD_TODAY, completed: 1 }),
      'pool' as Section,
      { body: false, marks: false, schedule: false, subtasks: false, newSubtask: false, struck: false },
    ],
    [
      'an unfinished task in the pool',
      makeTask({ id: 't' }),
      'pool' as Section,
      { body: true, marks: true, schedule: true, subtasks: false, newSubtask: true, struck: false },
    ],
  ])('of %s', async (_, stored, section, expected) => {
    const { find, wrapper } = await mountRow(stored, section);
    if (section === 'today' && stored.completed === 1) {
      // Finished tasks sit in the completed group.
      expect(wrapper.find('#completed-task-list article').exists()).toBe(true);
    }
    expect({
      body: find('.body-toggle').exists(),
      marks: find('.important-icon').exists() && find('.urgent-icon').exists(),
      schedule: find('.quick-schedule').exists(),
      subtasks: find('.subtasks').exists(),
      newSubtask: find('.new-subtask').exists(),
      struck: find('.task-title').classes('title-completed'),
    }).toEqual(expected);
    expect(find('.edit').attributes('title')).toBe('编辑任务详情');
    expect(find('.delete').attributes('aria-label')).toBe('删除任务');
  });

  it('types the title into the task, one write per keystroke with the title as it was then', async () => {
    const { find, db, task } = await mountRow(makeTask({ id: 't', scheduled_date: BOARD_TODAY, title: '' }));
    const title = find('.task-title');
    for (const text of ['a', 'ab', 'abc']) await title.setValue(text);
    await flushPromises();
    expect(task.title).toBe('abc');
    expect(payloads(db).map((p) => [p.kind, p.object.title, p.object.subtasks])).toEqual([
      ['update_task', 'a', []],
      ['update_task', 'ab', []],
      ['update_task', 'abc', []],
    ]);
  });

  it('unchecks a task and all its finished subtasks in one write', async () => {
    const stored = makeTask({ id: 't', scheduled_date: BOARD_TODAY, completed: 1 }, [
      ['s1', 1],
      ['s2', 1],
      ['s3', 1],
    ]);
    const { find, db, task } = await mountRow(stored);
    const box = find('.task-check');
    expect(box.attributes('title')).toBe('同时更改所有子任务的完成状态');
    await box.setValue(false);
    await flushPromises();
    expect(task.subtasks.map((s) => s.completed)).toEqual([0, 0, 0]);
    const written = payloads(db);
    expect(written).toHaveLength(1);
    expect(written[0].kind).toBe('update_details');
    expect(written[0].object.completed).toBe(0);
    expect(written[0].object.subtasks.map((s: { completed: number }) => s.completed)).toEqual([0, 0, 0]);
  });

  it('sets the due date through the chip, and clears it to none', async () => {
    const { find, db, task } = await mountRow(makeTask({ id: 't', scheduled_date: BOARD_TODAY }));
    const chip = () => find('.due-chip');
    expect(chip().text()).toBe('截止');
    expect(chip().attributes('title')).toBe('设置截止日期');
    await find('.due-input').setValue('2025-01-31');
    expect(chip().text()).toBe('2025/01/31');
    expect(chip().attributes('title')).toBe('截止日期：2025-01-31');
    await find('.due-input').setValue('2024-06-01');
    expect(chip().text()).toBe('06/01');
    await find('.due-input').setValue('');
    await flushPromises();
    expect(task.due_date).toBeNull();
    expect(payloads(db).map((p) => p.object.due_date)).toEqual(['2025-01-31', '2024-06-01', null]);
  });

  it('toggles the marks, each with its own write', async () => {
    const { find, db } = await mountRow(makeTask({ id: 't', scheduled_date: BOARD_TODAY }));
    await find('.important-icon').trigger('click');
    expect(find('.important-icon').attributes()).toMatchObject({ title: '取消重要标记', 'aria-pressed': 'true' });
    await find('.urgent-icon').trigger('click');
    await find('.important-icon').trigger('click');
    await flushPromises();
    expect(find('.urgent-icon').attributes('aria-label')).toBe('取消紧急标记');
    expect(payloads(db).map((p) => [p.object.important, p.object.urgent])).toEqual([
      [1, 0],
      [1, 1],
      [0, 1],
    ]);
  });

  it('schedules a pool task for today or tomorrow', async () => {
    const { find, db } = await mountRow(makeTask({ id: 't', title: '' }), 'pool');
    expect(find('.quick-schedule').attributes('aria-label')).toBe('安排任务：未命名任务');
    const [todayButton, tomorrowButton] = find('.quick-schedule').findAll('button');
    await tomorrowButton.trigger('click');
    expect(tomorrowButton.attributes('aria-pressed')).toBe('true');
    await todayButton.trigger('click');
    await flushPromises();
    expect(payloads(db).map((p) => p.object.scheduled_date)).toEqual([BOARD_TOMORROW, BOARD_TODAY]);
  });

  it('opens one body at a time', async () => {
    const mounted = await mountBoard(TaskList, {
      stored: [
        makeTask({ id: 'a', scheduled_date: BOARD_TODAY, body: '第一行\n第二行' }),
        makeTask({ id: 'b', scheduled_date: BOARD_TODAY }),
      ],
    });
    const toggles = mounted.wrapper.findAll('.body-toggle');
    await toggles[0].trigger('click');
    expect(mounted.wrapper.find('[data-task-id="a"] .task-body').text()).toBe('第一行\n第二行');
    expect(toggles[0].attributes('title')).toBe('收起正文');
    await toggles[1].trigger('click');
    expect(mounted.wrapper.find('[data-task-id="a"] .task-body').exists()).toBe(false);
    expect(mounted.wrapper.find('[data-task-id="b"] .task-body').text()).toBe('暂无正文');
  });
});

describe('subtasks in a row', () => {
  const stored = () =>
    makeTask({ id: 't', scheduled_date: BOARD_TODAY }, [
      ['s1', 1],
      ['s2', 0],
    ]);

  it('counts, folds, and finishes the task with its last open subtask', async () => {
    const { find, db, task } = await mountRow(stored());
    expect(find('.subtask-toggle').text()).toBe('子任务 1 / 2');
    await find('.subtask-toggle').trigger('click');
    expect(find('.subtasks').exists()).toBe(false);
    await find('.subtask-toggle').trigger('click');
    await find('[data-subtask-id="s2"] input[type="checkbox"]').setValue(true);
    await flushPromises();
    expect(task.completed).toBe(1);
    expect(payloads(db)).toEqual([
      { kind: 'update_subtask', object: expect.objectContaining({ id: 's2', completed: 1 }) },
    ]);
  });

  it.each([
    ['only spaces creates nothing', '   ', 0],
    ['text creates the subtask, clears the input and unfolds the list', ' 买牛奶 ', 1],
  ])('Enter in the new-subtask input with %s', async (_, text, created) => {
    const { find, db, task, state } = await mountRow(stored());
    state.toggleSubtasks('t');
    await nextTick();
    const input = find('#new-subtask-t');
    await input.setValue(text);
    await input.trigger('keydown', { key: 'Enter' });
    await flushPromises();
    expect(payloads(db)).toHaveLength(created);
    if (created) {
      expect(task.subtasks.at(-1)).toMatchObject({ title: '买牛奶', completed: 0, sort_order: 2 });
      expect((input.element as HTMLInputElement).value).toBe('');
      expect(find('.subtasks').exists()).toBe(true);
      expect(payloads(db)[0].kind).toBe('create_subtask');
    }
  });

  it('edits a subtask title in place and moves on to the new-subtask input with Enter', async () => {
    const { find, db } = await mountRow(stored());
    const field = find('[data-subtask-id="s2"] .subtask-title');
    await field.setValue('改过的');
    await field.trigger('keydown', { key: 'Enter' });
    await flushPromises();
    expect(payloads(db)).toEqual([{ kind: 'update_subtask', object: expect.objectContaining({ title: '改过的' }) }]);
    expect(document.activeElement?.id).toBe('new-subtask-t');
  });
});

describe('dragging in the list', () => {
  // Rows stand 40 px apart; each first line is 30 px high.
  function layout(ids: string[]) {
    const rows = ids.map((id) => document.querySelector(`[data-task-id="${id}"] .task-row`)!);
    rows.forEach((element, index) =>
      vi.spyOn(element, 'getBoundingClientRect').mockReturnValue({
        top: index * 40,
        bottom: index * 40 + 30,
        height: 30,
        left: 0,
        right: 300,
        width: 300,
        x: 0,
        y: index * 40,
      } as DOMRect),
    );
    pointAt((_x, y) => {
      const element = rows[Math.floor(y / 40)];
      return element ? [element] : [];
    });
  }

  function pointer(element: DOMWrapper<Element>, type: string, y: number) {
    element.element.dispatchEvent(
      new PointerEvent(type, { pointerId: 1, isPrimary: true, button: 0, clientX: 10, clientY: y, bubbles: true }),
    );
    return nextTick();
  }

  async function list() {
    const mounted = await mountBoard(TaskList, {
      stored: ['a', 'b', 'c'].map((id, index) => makeTask({ id, scheduled_date: BOARD_TODAY, sort_order: index })),
    });
    layout(['a', 'b', 'c']);
    const handle = mounted.wrapper.find('[data-task-id="a"] .drag-handle');
    return { ...mounted, handle };
  }

  it('shows the target under the pointer and drops the task after it', async () => {
    const { wrapper, state, db, handle } = await list();
    await pointer(handle, 'pointerdown', 10);
    expect(wrapper.find('[data-task-id="a"]').classes('grabbing')).toBe(true);
    await pointer(handle, 'pointermove', 70); // lower half of b's line
    const target = wrapper.find('[data-task-id="b"]');
    expect(target.classes('drop-target')).toBe(true);
    expect(target.attributes('data-drop-side')).toBe('after');
    expect(wrapper.find('[data-task-id="a"]').attributes('style')).toContain('translateY(60px)');
    await pointer(handle, 'pointerup', 70);
    await flushPromises();
    expect(state.tasks.map((t) => t.id)).toEqual(['b', 'a', 'c']);
    expect(db.writes).toEqual([{ op: 'taskOrder', ids: ['b', 'a', 'c'], space: 'sqlite:notes.db' }]);
    expect(wrapper.find('.drop-target').exists()).toBe(false);
    expect(wrapper.find('.grabbing').exists()).toBe(false);
  });

  it('writes nothing and leaves no highlight after a press with less than 4 px of movement', async () => {
    const { wrapper, db, handle } = await list();
    await pointer(handle, 'pointerdown', 10);
    await pointer(handle, 'pointermove', 13);
    await pointer(handle, 'pointerup', 13);
    await flushPromises();
    expect(db.writes).toEqual([]);
    expect(wrapper.find('.drop-target').exists()).toBe(false);
    expect(wrapper.find('.grabbing').exists()).toBe(false);
  });

  it('ends without writing when the pointer is cancelled', async () => {
    const { state, db, handle } = await list();
    await pointer(handle, 'pointerdown', 10);
    await pointer(handle, 'pointermove', 90);
    await pointer(handle, 'pointercancel', 90);
    await flushPromises();
    expect(db.writes).toEqual([]);
    expect(state.draggedTaskId).toBeNull();
    expect(state.taskDropTargetId).toBeNull();
  });
});
