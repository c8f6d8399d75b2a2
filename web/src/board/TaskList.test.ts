import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { makeTask } from '../test/fakeDatabase';
import { MemoryStorage } from '../test/memoryStorage';
import { BOARD_TODAY, BOARD_TOMORROW, mountBoard } from '../test/mountBoard';
import { COMPLETED_VISIBILITY_KEY } from './boardLogic';
import { TASK_VIEW_KEY } from './quadrants';
import TaskItem from './TaskItem.vue';
import TaskList from './TaskList.vue';
import type { Section, Task } from './types';

beforeAll(() => {
  process.env.TZ = 'Asia/Shanghai';
});
afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  document.body.innerHTML = '';
});

const today = (fields: Partial<Task> & { id: string }) => makeTask({ scheduled_date: BOARD_TODAY, ...fields });

async function board(stored: Task[], view: 'quadrants' | 'list' | null = null, storage = new MemoryStorage()) {
  if (view) localStorage.setItem(TASK_VIEW_KEY, view);
  return mountBoard(TaskList, { stored, storage });
}

const texts = (wrapper: VueWrapper, selector: string) => wrapper.findAll(selector).map((node) => node.text());
const quadrantIds = (wrapper: VueWrapper) =>
  wrapper.findAll('.quadrant').map((q) => q.findAll('article').map((a) => a.attributes('data-task-id')));

describe('the heading', () => {
  it.each<[Section, string, string]>([
    ['today', '今日', BOARD_TODAY],
    ['tomorrow', '明日', BOARD_TOMORROW],
    ['pool', '任务池', '全部任务'],
  ])('of %s reads %s over %s', async (section, title, date) => {
    const { wrapper, state } = await board([]);
    state.section = section;
    await nextTick();
    expect(wrapper.find('h2').text()).toBe(title);
    expect(wrapper.find('.section-date').text()).toBe(date);
  });

  it('says it is saving while writes are queued, but not while a save error stands', async () => {
    const { wrapper, state, db } = await board([today({ id: 'a' })]);
    let release!: () => void;
    db.beforeWrite = () => new Promise((resolve) => (release = resolve));
    state.saveTask(state.tasks[0]);
    await nextTick();
    expect(wrapper.find('[role="status"]').text()).toBe('· 正在保存…');
    expect(wrapper.find('.section-date').text()).toBe(`${BOARD_TODAY} · 正在保存…`);
    db.failNext(() => true, 'disk I/O error');
    release();
    await flushPromises();
    expect(state.pendingCount).toBe(1);
    expect(wrapper.find('[role="status"]').exists()).toBe(false);
    const alert = wrapper.find('[role="alert"]');
    expect(alert.text()).toBe(`${state.saveError} 重试保存`);

    db.beforeWrite = async () => undefined;
    await alert.find('button').trigger('click');
    await flushPromises();
    expect(state.saveError).toBe('');
    expect(wrapper.find('[role="alert"]').exists()).toBe(false);
  });

  it('disables adding and offers no retry until the board is ready', async () => {
    const { wrapper, state } = await board([]);
    state.ready = false;
    state.saveError = '无法打开本地数据库：boom。请检查数据目录后重新启动。';
    await nextTick();
    expect(wrapper.find('button[aria-label="新增任务"]').attributes('disabled')).toBeDefined();
    expect(wrapper.find('[role="alert"] button').exists()).toBe(false);
    expect(wrapper.find('.empty').exists()).toBe(false);
  });

  it('opens the editor from the add button, which dialogs give the focus back to', async () => {
    const { wrapper, state } = await board([]);
    const add = wrapper.find('button[aria-label="新增任务"]');
    expect(state.addTaskButton).toBe(add.element);
    await add.trigger('click');
    expect(state.creatingTask?.scheduled_date).toBe(BOARD_TODAY);
  });
});

describe('the body', () => {
  it.each([
    ['an empty section in list view', [], 'list', { empty: true, quadrants: 0, dashes: 0, completed: false }],
    ['an empty section in quadrant view', [], 'quadrants', { empty: false, quadrants: 4, dashes: 4, completed: false }],
    [
      'a section of finished tasks only, in list view',
      [today({ id: 'f', completed: 1 })],
      'list',
      { empty: false, quadrants: 0, dashes: 0, completed: true },
    ],
    [
      'tasks of another day only',
      [makeTask({ id: 'x', scheduled_date: BOARD_TOMORROW })],
      'list',
      { empty: true, quadrants: 0, dashes: 0, completed: false },
    ],
  ] as const)('of %s', async (_, stored, view, expected) => {
    const { wrapper } = await board([...stored], view);
    expect({
      empty: wrapper.find('.empty').exists(),
      quadrants: wrapper.findAll('.quadrant').length,
      dashes: wrapper.findAll('.quadrant-empty').length,
      completed: wrapper.find('.completed-group').exists(),
    }).toEqual(expected);
    if (expected.empty) expect(wrapper.find('.empty').text()).toBe('还没有任务，点击右上角添加。');
  });

  it('sorts unfinished tasks into the quadrants by their marks, keeping list order, and counts them', async () => {
    const { wrapper } = await board(
      [
        today({ id: 'both', important: 1, urgent: 1 }),
        today({ id: 'imp', important: 1 }),
        today({ id: 'urg', urgent: 1 }),
        today({ id: 'none' }),
        today({ id: 'imp2', important: 1 }),
        today({ id: 'done', important: 1, urgent: 1, completed: 1 }),
      ],
      'quadrants',
    );
    expect(texts(wrapper, '.quadrant h3')).toEqual(['重要且紧急', '重要不紧急', '紧急不重要', '不重要不紧急']);
    expect(quadrantIds(wrapper)).toEqual([['both'], ['imp', 'imp2'], ['urg'], ['none']]);
    const badges = wrapper.findAll('.quadrant .count');
    expect(badges[1].text()).toBe('2');
    expect(badges[1].attributes('aria-label')).toBe('2 个未完成任务');
    expect(wrapper.find('.quadrant').attributes('aria-labelledby')).toBe('task-quadrant-0');
    // Finished tasks stay in the completed group as list rows.
    expect(wrapper.find('#completed-task-list article').attributes('data-task-id')).toBe('done');
    expect(
      wrapper
        .findAllComponents(TaskItem)
        .find((row) => row.props('task').id === 'done')
        ?.props('quadrant'),
    ).toBe(false);
  });
});

describe('the view preference', () => {
  it('starts as a list, and the toggle chooses quadrants for today and tomorrow, also after a restart', async () => {
    const first = await board([]);
    const toggle = () => first.wrapper.find('button[aria-label="四象限视图"]');
    expect(toggle().attributes('aria-pressed')).toBe('false');
    expect(toggle().attributes('title')).toBe('切换到四象限');
    await toggle().trigger('click');
    expect(localStorage.getItem(TASK_VIEW_KEY)).toBe('quadrants');
    expect(toggle().attributes('title')).toBe('切换到列表');
    first.state.section = 'tomorrow';
    await nextTick();
    expect(first.wrapper.findAll('.quadrant')).toHaveLength(4);
    first.state.section = 'pool';
    await nextTick();
    expect(toggle().exists()).toBe(false);
    expect(first.wrapper.find('.quadrant-grid').exists()).toBe(false);
    first.wrapper.unmount();

    const second = await board([]);
    expect(second.wrapper.findAll('.quadrant')).toHaveLength(4);
  });

  it.each([
    ['an unknown stored value', () => localStorage.setItem(TASK_VIEW_KEY, 'Quadrants')],
    [
      'a storage that cannot be read',
      () =>
        vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
          throw new Error('SecurityError');
        }),
    ],
  ])('falls back to the list for %s', async (_, prepare) => {
    prepare();
    const { wrapper } = await board([]);
    expect(wrapper.find('.quadrant-grid').exists()).toBe(false);
  });

  it('still switches when the choice cannot be stored', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    const { wrapper } = await board([]);
    await wrapper.find('button[aria-label="四象限视图"]').trigger('click');
    expect(wrapper.findAll('.quadrant')).toHaveLength(4);
  });
});

describe('moving a task between quadrants', () => {
  async function quadrantBoard() {
    const mounted = await board([today({ id: 'imp', important: 1 }), today({ id: 'other' })], 'quadrants');
    const row = (id: string) =>
      mounted.wrapper.findAllComponents(TaskItem).find((item) => (item.props('task') as Task).id === id)!;
    return { ...mounted, row };
  }

  it('highlights only a quadrant the task would move into', async () => {
    const { wrapper, row } = await quadrantBoard();
    const hovered = () => wrapper.findAll('.quadrant').findIndex((q) => q.classes('hovered'));
    row('imp').vm.$emit('quadrantHover', 1); // its own quadrant
    await nextTick();
    expect(hovered()).toBe(-1);
    row('imp').vm.$emit('quadrantHover', 2);
    await nextTick();
    expect(hovered()).toBe(2);
    row('imp').vm.$emit('quadrantHover', null);
    await nextTick();
    expect(hovered()).toBe(-1);
  });

  it('takes the marks of the quadrant it is dropped in, with one write, and shows it there', async () => {
    const { wrapper, state, db, row } = await quadrantBoard();
    row('imp').vm.$emit('quadrantDrop', 2);
    await flushPromises();
    const task = state.tasks.find((t) => t.id === 'imp')!;
    expect([task.important, task.urgent]).toEqual([0, 1]);
    expect(db.commands().map((c) => [c.kind, JSON.parse(c.payload!).important, JSON.parse(c.payload!).urgent])).toEqual(
      [['update_task', 0, 1]],
    );
    expect(quadrantIds(wrapper)).toEqual([[], [], ['imp'], ['other']]);
    expect(state.tasks.map((t) => t.sort_order)).toEqual([0, 0]);
  });

  // The change happens while the drag runs, so the drop arrives before the
  // board is drawn again.
  type Mounted = Awaited<ReturnType<typeof quadrantBoard>>;
  const cases: Array<[string, number, (board: Mounted, task: Task) => unknown]> = [
    ['its own quadrant', 1, () => undefined],
    [
      'another quadrant after the view was switched to the list',
      2,
      ({ wrapper }) => wrapper.find('button[aria-label="四象限视图"]').trigger('click'),
    ],
    ['another quadrant after the task was finished', 2, (_, task) => void (task.completed = 1)],
    [
      'another quadrant after the task was removed',
      2,
      ({ state }) => state.replaceTasks(state.tasks.filter((t) => t.id !== 'imp')),
    ],
  ];
  it.each(cases)('writes nothing for a drop into %s', async (_, index, meanwhile) => {
    const mounted = await quadrantBoard();
    const item = mounted.row('imp');
    const task = mounted.state.tasks.find((t) => t.id === 'imp')!;
    void meanwhile(mounted, task);
    item.vm.$emit('quadrantDrop', index);
    await flushPromises();
    expect(mounted.db.commands()).toEqual([]);
    expect([task.important, task.urgent]).toEqual([1, 0]);
  });

  it('keeps the focus on a mark whose row moved to another quadrant', async () => {
    const { wrapper } = await quadrantBoard();
    const star = wrapper.find<HTMLButtonElement>('[data-task-id="imp"] .important-icon');
    star.element.focus();
    await star.trigger('click');
    await flushPromises();
    expect(quadrantIds(wrapper)[3]).toEqual(['imp', 'other']);
    const moved = wrapper.find('[data-task-id="imp"] .important-icon');
    expect(moved.element).not.toBe(star.element);
    expect(document.activeElement).toBe(moved.element);
  });
});

describe('the completed group', () => {
  it('shows and hides the finished tasks of each section, remembered per section', async () => {
    const stored = [
      today({ id: 'f1', completed: 1 }),
      makeTask({ id: 'f2', scheduled_date: BOARD_TOMORROW, completed: 1 }),
    ];
    const storage = new MemoryStorage();
    const { wrapper, state } = await board(stored, null, storage);
    const heading = () => wrapper.find('.completed-heading');
    const list = () => wrapper.find<HTMLElement>('#completed-task-list');
    expect(heading().text()).toBe('已完成 1');
    expect(heading().attributes('title')).toBe('收起已完成任务');
    expect(heading().attributes('aria-controls')).toBe('completed-task-list');
    expect(list().isVisible()).toBe(true);

    await heading().trigger('click');
    expect(list().isVisible()).toBe(false);
    expect(list().find('article').exists()).toBe(true); // hidden, not removed
    expect(heading().attributes('title')).toBe('展开已完成任务');
    expect(heading().attributes('aria-expanded')).toBe('false');

    state.section = 'tomorrow';
    await nextTick();
    expect(list().isVisible()).toBe(false);
    await heading().trigger('click');
    expect(list().isVisible()).toBe(true);
    expect(storage.json(COMPLETED_VISIBILITY_KEY)).toEqual({ today: false, tomorrow: true, pool: false });
    state.section = 'today';
    await nextTick();
    expect(list().isVisible()).toBe(false);
  });
});

describe('a long list', () => {
  // 60 tasks of today; without layout a row is reserved its estimate (60 px)
  // and the list draws as if the window's height (768 px) of it were seen,
  // plus as much again below.
  const ids = Array.from({ length: 60 }, (_, i) => `a${i}`);

  async function longList() {
    const mounted = await board(ids.map((id, i) => today({ id, sort_order: i })));
    const drawn = () => mounted.wrapper.findAll('.active-tasks > article').map((a) => a.attributes('data-task-id'));
    const scroller = mounted.wrapper.find('.task-list').element as HTMLElement;
    const rows = mounted.wrapper.find('.active-tasks').element as HTMLElement;
    /** Lays the list out as scrolled so that `top` px of it lie above the view. */
    async function scrollTo(top: number) {
      vi.spyOn(scroller, 'getBoundingClientRect').mockReturnValue({ top: 0, height: 400, width: 300 } as DOMRect);
      vi.spyOn(rows, 'getBoundingClientRect').mockReturnValue({ top: -top, height: 3600, width: 300 } as DOMRect);
      Object.defineProperty(scroller, 'clientHeight', { configurable: true, value: 400 });
      scroller.dispatchEvent(new Event('scroll'));
      await nextTick();
    }
    return { ...mounted, drawn, scrollTo };
  }

  function pointer(target: Element, type: string, y: number) {
    target.dispatchEvent(
      new PointerEvent(type, { pointerId: 1, isPrimary: true, button: 0, clientX: 10, clientY: y, bubbles: true }),
    );
    return nextTick();
  }

  it('draws the rows in view and a margin, each telling its place in the whole list', async () => {
    const { wrapper, drawn, scrollTo } = await longList();
    expect(drawn()).toEqual(ids.slice(0, 26));
    expect(wrapper.find('[data-task-id="a3"]').attributes()).toMatchObject({
      'aria-posinset': '4',
      'aria-setsize': '60',
    });
    // The blocks stand in for the rows left out: 34 rows of 60 px below.
    const gaps = () => wrapper.findAll('.active-tasks > .row-gap').map((g) => (g.element as HTMLElement).style.height);
    expect(gaps()).toEqual(['0px', '2040px']);

    // 400 px seen from 2400 px on, and 400 px each side.
    await scrollTo(2400);
    expect(drawn()).toEqual(ids.slice(33, 54));
    expect(gaps()).toEqual(['1980px', '360px']);
  });

  it('keeps the row that holds the pointer while the list scrolls away from it, and drops it', async () => {
    const { state, db, drawn, scrollTo, wrapper } = await longList();
    const handle = wrapper.find('[data-task-id="a0"] .drag-handle').element;
    let under: Element[] = [];
    Object.defineProperty(document, 'elementsFromPoint', { configurable: true, value: () => under });
    await pointer(handle, 'pointerdown', 10);
    await pointer(handle, 'pointermove', 30);
    await scrollTo(2400);
    expect(drawn()).toEqual(['a0', ...ids.slice(33, 54)]);
    expect(handle.isConnected).toBe(true);

    const target = document.querySelector('[data-task-id="a50"] .task-row')!;
    vi.spyOn(target, 'getBoundingClientRect').mockReturnValue({ top: 100, height: 30, bottom: 130 } as DOMRect);
    under = [target];
    await pointer(handle, 'pointermove', 120);
    expect(wrapper.find('[data-task-id="a50"]').attributes('data-drop-side')).toBe('after');
    await pointer(handle, 'pointerup', 120);
    await flushPromises();
    expect(state.tasks.map((t) => t.id).slice(49, 53)).toEqual(['a50', 'a0', 'a51', 'a52']);
    expect(db.writes).toHaveLength(1);
    // Released, the row is drawn where it now stands only.
    expect(drawn().filter((id) => id === 'a0')).toHaveLength(1);
    expect(drawn()[0]).not.toBe('a0');
  });

  it('keeps the focused row and its neighbours, so the focus stays and Tab reaches the next row', async () => {
    const { drawn, scrollTo, wrapper } = await longList();
    const title = wrapper.find('[data-task-id="a5"] .task-title').element as HTMLInputElement;
    title.focus();
    await nextTick();
    await scrollTo(2400);
    expect(drawn()).toEqual(['a4', 'a5', 'a6', ...ids.slice(33, 54)]);
    expect(document.activeElement).toBe(title);
  });
});
