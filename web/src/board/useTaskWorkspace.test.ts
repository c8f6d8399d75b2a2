import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { defineComponent, shallowRef } from 'vue';
import { FakeDatabase, makeTask } from '../test/fakeDatabase';
import { MemoryStorage } from '../test/memoryStorage';
import { mountWorkspace } from '../test/mountWorkspace';
import { LOCAL_DATABASE_URL } from './LocalDatabase';
import { createSaveQueue } from './saveQueue';
import type { Section, Task, TaskCategory } from './types';
import { injectTaskWorkspace, taskWorkspaceKey, type TaskWorkspaceState } from './taskWorkspaceState';
import { useBoardView } from './useBoardView';
import { useComposer } from './useComposer';
import { TICK_MS } from './useTaskWorkspace';
import { COMPLETED_VISIBILITY_KEY } from './boardLogic';

const ACCOUNT = 'sqlite:account-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.db';
// 10 May 2024, 09:00 in Shanghai.
const NOW = () => new Date(2024, 4, 10, 9, 0, 0);
const TODAY = '2024-05-10';
const TOMORROW = '2024-05-11';

beforeAll(() => {
  process.env.TZ = 'Asia/Shanghai';
});
enableAutoUnmount(afterEach);
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

let ids = 0;
const newId = () => `id-${++ids}`;

async function open(stored: Task[] = [], extra: Partial<Parameters<typeof mountWorkspace>[0]> = {}) {
  const db = new FakeDatabase();
  db.stored = stored;
  const { state, wrapper } = await mountWorkspace({ database: db, now: NOW, newId, ...extra });
  db.writes.length = 0; // the start-up observation
  return { state, db, wrapper };
}

const key = (init: KeyboardEventInit = {}) => new KeyboardEvent('keydown', { key: 'Enter', cancelable: true, ...init });

function payloadOf(db: FakeDatabase, index = -1) {
  const command = db.commands().at(index)!;
  return { ...command, object: command.payload === null ? null : JSON.parse(command.payload) };
}

describe('opening', () => {
  it('opens the local space, records a start-up observation and loads the tasks', async () => {
    const db = new FakeDatabase();
    db.stored = [makeTask({ id: 'a' })];
    const { state } = await mountWorkspace({ database: db, now: NOW, newId });
    expect(state.ready).toBe(true);
    expect(state.initialized).toBe(true);
    expect(state.saveError).toBe('');
    expect(state.tasks.map((t) => t.id)).toEqual(['a']);
    expect(db.writes).toEqual([
      {
        op: 'observation',
        startup: true,
        localDate: TODAY,
        observedAt: NOW().toISOString(),
        space: LOCAL_DATABASE_URL,
      },
    ]);
  });

  it.each([
    ['the database cannot be opened', (db: FakeDatabase) => (db.failOpen = 'unable to open database file')],
    [
      'the observation fails',
      (db: FakeDatabase) => db.failNext((w) => w.op === 'observation', 'unable to open database file'),
    ],
    ['the tasks cannot be loaded', (db: FakeDatabase) => (db.failLoad = 'unable to open database file')],
  ])('reports the failure when %s and holds later edits', async (_, breakIt) => {
    const db = new FakeDatabase();
    db.stored = [makeTask({ id: 'a' })];
    breakIt(db);
    const { state } = await mountWorkspace({ database: db, now: NOW, newId });
    expect(state.ready).toBe(false);
    expect(state.initialized).toBe(true);
    expect(state.saveError).toBe('无法打开本地数据库：unable to open database file。请检查数据目录后重新启动。');
    expect(state.tasks).toEqual([]);
  });

  it('gives the task views the state and refuses a view outside the workspace', async () => {
    let seen: TaskWorkspaceState | null = null;
    const Child = defineComponent({
      setup() {
        seen = injectTaskWorkspace();
        return () => null;
      },
    });
    const { state } = await open();
    mount(Child, { global: { provide: { [taskWorkspaceKey as symbol]: state } } });
    expect(seen).toBe(state);
    expect(String(taskWorkspaceKey.description)).toBe('taskWorkspace');
    expect(() => mount(Child)).toThrow('缺少任务工作区');
  });
});

describe('the 30-second tick', () => {
  it('records observations with the time they were queued, not while the guard is held', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(new Date(2024, 4, 10, 9, 0, 0));
    const { state, db } = await open([], { now: undefined });
    await vi.advanceTimersByTimeAsync(TICK_MS);
    expect(db.writes).toEqual([
      {
        op: 'observation',
        startup: false,
        localDate: TODAY,
        observedAt: new Date(2024, 4, 10, 9, 0, 30).toISOString(),
        space: LOCAL_DATABASE_URL,
      },
    ]);
    await state.beginSpaceSwitch();
    await vi.advanceTimersByTimeAsync(TICK_MS * 3);
    expect(db.writes).toHaveLength(1);
    state.endSpaceSwitch();
    await vi.advanceTimersByTimeAsync(TICK_MS);
    expect(db.writes).toHaveLength(2);
  });

  it('queues no observation behind a stopped queue, so a lasting failure leaves one write to retry', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(new Date(2024, 4, 10, 9, 0, 0));
    const { state, db } = await open([makeTask({ id: 'a' })], { now: undefined });
    const stopRefusing = db.refuse((w) => w.op === 'command', '任务不存在，修改未保存');
    state.saveTask(state.tasks[0]);
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(state.pendingCount).toBe(1);
    stopRefusing();
    state.retry();
    await flushPromises();
    expect(state.pendingCount).toBe(0);
    await vi.advanceTimersByTimeAsync(TICK_MS);
    expect(db.writes.map((w) => w.op)).toEqual(['command', 'observation']);
  });

  it("moves tomorrow's tasks to today after midnight", async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(new Date(2024, 4, 10, 23, 59, 50));
    const { state } = await open(
      [makeTask({ id: 'today', scheduled_date: TODAY }), makeTask({ id: 'tomorrow', scheduled_date: TOMORROW })],
      { now: undefined },
    );
    expect(state.visible.map((t) => t.id)).toEqual(['today']);
    await vi.advanceTimersByTimeAsync(TICK_MS);
    expect(state.today).toBe(TOMORROW);
    expect(state.tomorrow).toBe('2024-05-12');
    expect(state.visible.map((t) => t.id)).toEqual(['tomorrow']);
  });

  it('keeps the day of an observation queued before midnight and written after it', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(new Date(2024, 4, 10, 23, 59, 29));
    const { state, db } = await open([], { now: undefined });
    db.failNext((w) => w.op === 'observation', 'disk I/O error');
    await vi.advanceTimersByTimeAsync(TICK_MS); // queued at 23:59:59, fails
    expect(state.saveError).toContain('disk I/O error');
    vi.setSystemTime(new Date(2024, 4, 11, 0, 5, 0));
    state.retry();
    await flushPromises();
    expect(db.writes[0]).toMatchObject({
      op: 'observation',
      localDate: TODAY,
      observedAt: new Date(2024, 4, 10, 23, 59, 59).toISOString(),
    });
  });

  it('stops with the view', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    const { db, wrapper } = await open([], { now: undefined });
    wrapper.unmount();
    await vi.advanceTimersByTimeAsync(TICK_MS * 2);
    expect(db.writes).toEqual([]);
  });
});

describe('sections, categories and completed groups', () => {
  const stored = () => [
    makeTask({ id: 'work-today', category: 'work', scheduled_date: TODAY }),
    makeTask({ id: 'done-today', category: 'life', scheduled_date: TODAY, completed: 1 }),
    makeTask({ id: 'work-tomorrow', category: 'work', scheduled_date: TOMORROW }),
    makeTask({ id: 'work-pool', category: 'work' }),
  ];

  it.each<[Section, TaskCategory | null, string[], string[]]>([
    ['today', null, ['work-today'], ['done-today']],
    ['today', 'work', ['work-today'], []],
    ['tomorrow', null, ['work-tomorrow'], []],
    ['pool', 'work', ['work-today', 'work-tomorrow', 'work-pool'], []],
    ['pool', null, ['work-today', 'work-tomorrow', 'work-pool'], ['done-today']],
  ])('%s with category %s', async (section, category, active, completed) => {
    const { state } = await open(stored());
    state.section = section;
    state.category = category;
    expect(state.activeTasks.map((t) => t.id)).toEqual(active);
    expect(state.completedTasks.map((t) => t.id)).toEqual(completed);
  });

  it('remembers whether each section shows its completed group', async () => {
    const storage = new MemoryStorage({ [COMPLETED_VISIBILITY_KEY]: '{"today":false,"pool":"x"}' });
    const { state } = await open([], { storage });
    expect(state.showCompleted).toBe(false);
    state.section = 'pool';
    expect(state.showCompleted).toBe(false);
    state.showCompleted = true;
    expect(JSON.parse(storage.getItem(COMPLETED_VISIBILITY_KEY)!)).toEqual({
      today: false,
      tomorrow: false,
      pool: true,
    });
    state.section = 'today';
    expect(state.showCompleted).toBe(false);
  });
});

describe('list edits', () => {
  it('saves a task without its subtasks, and its completion with them', async () => {
    const { state, db } = await open([
      makeTask({ id: 't', scheduled_date: TODAY }, [
        ['s1', 0],
        ['s2', 1],
      ]),
    ]);
    const task = state.tasks[0];
    task.title = '新标题';
    state.saveTask(task);
    await flushPromises();
    const update = payloadOf(db);
    expect(update).toMatchObject({ kind: 'update_task', taskId: 't', subtaskId: null });
    expect(update.object.title).toBe('新标题');
    expect(update.object.subtasks).toEqual([]);
    expect(update.object.updated_at).toBe(NOW().toISOString());
    // Member order is the task's own.
    expect(Object.keys(update.object)).toEqual(Object.keys(task));

    task.completed = 1;
    state.saveTaskCompletion(task);
    await flushPromises();
    const details = payloadOf(db);
    expect(details.kind).toBe('update_details');
    expect(details.object.subtasks.map((s: { completed: number }) => s.completed)).toEqual([1, 1]);
    expect(task.subtasks.every((s) => s.completed === 1)).toBe(true);
  });

  it('sends the payload as it was when queued, also on a retry', async () => {
    const { state, db } = await open([makeTask({ id: 't' })]);
    db.failNext(() => true, 'disk I/O error');
    const task = state.tasks[0];
    task.title = 'first';
    state.saveTask(task);
    await flushPromises();
    task.title = 'second'; // a later edit, queued behind
    state.saveTask(task);
    state.retry();
    await flushPromises();
    expect(db.commands().map((c) => JSON.parse(c.payload!).title)).toEqual(['first', 'second']);
  });

  it.each([
    ['while an input method composes', { isComposing: true }, {}, 0],
    ['on a completed task', {}, { completed: 1 as const }, 0],
    ['with an empty text', {}, {}, 0, '   '],
    ['on an open task', {}, {}, 1],
  ])('adds a subtask from the row %s', async (_, eventInit, taskFields, writes, text = '  买牛奶 ') => {
    const { state, db } = await open([makeTask({ id: 't', ...taskFields }, [['s1', 1]])]);
    const task = state.tasks[0];
    state.collapsedSubtasks.add('t');
    state.subtaskInput.t = text;
    state.addSubtask(task, key(eventInit));
    await flushPromises();
    expect(db.commands()).toHaveLength(writes);
    if (writes) {
      const added = payloadOf(db);
      expect(added).toMatchObject({ kind: 'create_subtask', taskId: 't', subtaskId: null });
      expect(added.object).toEqual({
        id: added.object.id,
        task_id: 't',
        title: '买牛奶',
        completed: 0,
        sort_order: 1,
        created_at: NOW().toISOString(),
      });
      expect(task.completed).toBe(0);
      expect(state.subtaskInput.t).toBe('');
      expect(state.collapsedSubtasks.has('t')).toBe(false);
    }
  });

  it('turns a task finished when its last open subtask is ticked', async () => {
    const { state, db } = await open([
      makeTask({ id: 't' }, [
        ['s1', 1],
        ['s2', 0],
      ]),
    ]);
    const task = state.tasks[0];
    task.subtasks[1].completed = 1;
    state.saveSubtask(task, task.subtasks[1]);
    await flushPromises();
    expect(task.completed).toBe(1);
    expect(payloadOf(db)).toMatchObject({ kind: 'update_subtask', taskId: 't', subtaskId: 's2' });
  });
});

describe('deletion', () => {
  it('deletes a task after confirmation', async () => {
    const { state, db } = await open([makeTask({ id: 'a' }), makeTask({ id: 'b' })]);
    state.removeTask(state.tasks[0]);
    expect(state.pendingDeletion?.kind).toBe('task');
    state.confirmDeletion();
    await flushPromises();
    expect(state.tasks.map((t) => t.id)).toEqual(['b']);
    expect(state.pendingDeletion).toBeNull();
    expect(payloadOf(db)).toMatchObject({ kind: 'delete_task', taskId: 'a', subtaskId: null, payload: null });
  });

  it.each<[string, Array<[string, 0 | 1]>, 0 | 1, 0 | 1]>([
    ['keeps a task finished when its only subtask goes', [['s1', 1]], 1, 1],
    [
      'finishes a task whose only open subtask goes',
      [
        ['s1', 0],
        ['s2', 1],
      ],
      0,
      1,
    ],
  ])('%s', async (_, subtasks, completed, after) => {
    const { state, db } = await open([makeTask({ id: 't', completed }, subtasks)]);
    const task = state.tasks[0];
    state.removeSubtask(task, task.subtasks[0]);
    state.confirmDeletion();
    await flushPromises();
    expect(task.completed).toBe(after);
    expect(payloadOf(db)).toMatchObject({ kind: 'delete_subtask', taskId: 't', subtaskId: 's1', payload: null });
  });

  it('offers a scheduled task back to the pool instead', async () => {
    const { state, db } = await open([makeTask({ id: 'a', scheduled_date: TODAY }), makeTask({ id: 'p' })]);
    state.removeTask(state.tasks[1]);
    expect(state.scheduledDeletionTask).toBeNull();
    state.returnTaskToPool();
    expect(state.pendingDeletion).not.toBeNull();
    state.closeDeletion();

    state.removeTask(state.tasks[0]);
    expect(state.scheduledDeletionTask?.id).toBe('a');
    state.returnTaskToPool();
    await flushPromises();
    expect(state.tasks[0].scheduled_date).toBeNull();
    expect(state.pendingDeletion).toBeNull();
    expect(payloadOf(db)).toMatchObject({ kind: 'update_task', taskId: 'a' });
    expect(payloadOf(db).object.scheduled_date).toBeNull();
  });

  it('acts on the task as loaded now, and writes nothing for one that has gone', async () => {
    const { state, db } = await open([
      makeTask({ id: 'a', scheduled_date: TODAY }, [['s1', 0]]),
      makeTask({ id: 'b', scheduled_date: TODAY }),
    ]);
    // A reload replaces the objects the dialog was opened with.
    state.removeTask(state.tasks[0]);
    state.replaceTasks(JSON.parse(JSON.stringify(state.tasks)));
    expect(state.scheduledDeletionTask).toBe(state.tasks[0]);
    state.returnTaskToPool();
    await flushPromises();
    expect(state.tasks[0].scheduled_date).toBeNull();

    state.removeTask(state.tasks[1]);
    state.replaceTasks([state.tasks[0]]);
    expect(state.scheduledDeletionTask).toBeNull();
    state.confirmDeletion();

    state.removeSubtask(state.tasks[0], state.tasks[0].subtasks[0]);
    state.replaceTasks([{ ...state.tasks[0], subtasks: [] }]);
    state.confirmDeletion();
    await flushPromises();
    expect(state.pendingDeletion).toBeNull();
    expect(db.commands().map((c) => c.kind)).toEqual(['update_task']);
  });

  it('returns the focus to where it was, or to the add button', async () => {
    const { state } = await open([makeTask({ id: 'a' })]);
    const row = document.body.appendChild(document.createElement('button'));
    const add = document.body.appendChild(document.createElement('button'));
    state.addTaskButton = add;
    row.focus();
    state.removeTask(state.tasks[0]);
    state.closeDeletion();
    expect(document.activeElement).toBe(row);
    state.removeTask(state.tasks[0]);
    row.remove();
    state.closeDeletion();
    expect(document.activeElement).toBe(add);
  });
});

describe('reordering tasks', () => {
  // Board order: a b x c d, where x is tomorrow's and d is finished.
  const stored = () => [
    makeTask({ id: 'a', scheduled_date: TODAY, sort_order: 5 }),
    makeTask({ id: 'b', scheduled_date: TODAY, sort_order: 6 }),
    makeTask({ id: 'x', scheduled_date: TOMORROW, sort_order: 7 }),
    makeTask({ id: 'c', scheduled_date: TODAY, sort_order: 8 }),
    makeTask({ id: 'd', scheduled_date: TODAY, sort_order: 9, completed: 1 }),
  ];

  it.each([
    ['an unfinished task onto a finished one', 'a', 'd', false, null],
    ['a task onto the place it holds', 'a', 'b', true, null],
    ['a task onto itself', 'a', 'a', false, null],
    ['the first after the last unfinished one', 'a', 'c', false, ['b', 'c', 'x', 'a', 'd']],
    ['the last before the first', 'c', 'a', true, ['c', 'a', 'x', 'b', 'd']],
  ])('drops %s', async (_, dragged, target, before, order) => {
    const { state, db } = await open(stored());
    state.startTaskDrag(dragged);
    state.reorderTask(target, before);
    await flushPromises();
    expect(state.draggedTaskId).toBeNull();
    expect(state.taskDropTargetId).toBeNull();
    if (order === null) {
      expect(db.writes).toEqual([]);
      expect(state.tasks.map((t) => t.sort_order)).toEqual([5, 6, 7, 8, 9]);
    } else {
      expect(state.tasks.map((t) => t.id)).toEqual(order);
      expect(state.tasks.map((t) => t.sort_order)).toEqual([0, 1, 2, 3, 4]);
      expect(db.writes).toEqual([{ op: 'taskOrder', ids: order, space: LOCAL_DATABASE_URL }]);
    }
  });

  it('accepts a drop target only of the same completion state', async () => {
    const { state } = await open(stored());
    state.startTaskDrag('a');
    state.setTaskDropTarget('d');
    expect(state.taskDropTargetId).toBeNull();
    state.setTaskDropTarget('c');
    expect(state.taskDropTargetId).toBe('c');
    state.setTaskDropTarget('a');
    expect(state.taskDropTargetId).toBeNull();
    state.finishTaskDrag();
    expect(state.draggedTaskId).toBeNull();
  });
});

describe('reordering subtasks', () => {
  it('moves a subtask within its task and renumbers it', async () => {
    const { state, db } = await open([
      makeTask({ id: 't' }, [
        ['s1', 0],
        ['s2', 0],
        ['s3', 0],
      ]),
      makeTask({ id: 'u' }, [['u1', 0]]),
    ]);
    const task = state.tasks[0];
    state.startSubtaskDrag('t', 's3');
    state.setSubtaskDropTarget('u', 'u1');
    expect(state.subtaskDropTargetId).toBeNull();
    state.setSubtaskDropTarget('t', 's3');
    expect(state.subtaskDropTargetId).toBeNull();
    state.setSubtaskDropTarget('t', 's1');
    expect(state.subtaskDropTargetId).toBe('t:s1');
    state.reorderSubtask(task, 's1', true);
    await flushPromises();
    expect(task.subtasks.map((s) => [s.id, s.sort_order])).toEqual([
      ['s3', 0],
      ['s1', 1],
      ['s2', 2],
    ]);
    expect(db.writes).toEqual([
      { op: 'subtaskOrder', taskId: 't', ids: ['s3', 's1', 's2'], space: LOCAL_DATABASE_URL },
    ]);
    expect(state.draggedSubtaskId).toBeNull();

    // A drag that began in another task moves nothing here.
    state.startSubtaskDrag('u', 'u1');
    state.reorderSubtask(task, 's1', true);
    await flushPromises();
    expect(db.writes).toHaveLength(1);
  });
});

describe('the space-switch guard', () => {
  it("refuses a second holder and keeps the first one's guard", async () => {
    const { state } = await open();
    await state.beginSpaceSwitch();
    expect(state.switchingSpace).toBe(true);
    expect(state.spaceBusy).toBe(true);
    await expect(state.beginSpaceSwitch()).rejects.toThrow(new Error('正在切换数据空间'));
    expect(state.switchingSpace).toBe(true);
    state.endSpaceSwitch();
    expect(state.switchingSpace).toBe(false);
  });

  it('waits for the queue and refuses while a write still fails', async () => {
    const { state, db } = await open([makeTask({ id: 't' })]);
    db.failNext(() => true, 'disk I/O error');
    state.saveTask(state.tasks[0]);
    await expect(state.beginSpaceSwitch()).rejects.toThrow(new Error('仍有修改未保存成功，请先重试保存'));
    expect(state.switchingSpace).toBe(false);
    // Taking the guard again retries the write; now it lands.
    await state.beginSpaceSwitch();
    expect(state.switchingSpace).toBe(true);
    expect(db.commands()).toHaveLength(1);
  });

  it('writes an edit to the space it was made in, even when a switch comes first', async () => {
    const { state, db } = await open([makeTask({ id: 't' })]);
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    db.beforeWrite = () => held;
    await state.beginSpaceSwitch();
    state.saveTask(state.tasks[0]); // made on the local board, held in the queue
    await db.switchDatabase(await db.openSpaceDatabase(ACCOUNT));
    state.replaceTasks([]);
    state.endSpaceSwitch();
    release();
    await flushPromises();
    expect(db.commands().map((c) => c.space)).toEqual([LOCAL_DATABASE_URL]);
  });
});

describe('the composer', () => {
  it.each<[Section, string | null]>([
    ['today', TODAY],
    ['tomorrow', TOMORROW],
    ['pool', null],
  ])('starts a new task in %s', async (section, scheduled) => {
    const { state } = await open([makeTask({ id: 'a', sort_order: 3 }), makeTask({ id: 'b', sort_order: -2 })]);
    state.section = section;
    state.category = 'study';
    state.newTask();
    expect(state.creatingTask).toEqual({
      id: state.creatingTask!.id,
      title: '',
      body: '',
      category: 'study',
      due_date: null,
      scheduled_date: scheduled,
      important: 0,
      urgent: 0,
      completed: 0,
      sort_order: -3,
      created_at: NOW().toISOString(),
      updated_at: NOW().toISOString(),
      subtasks: [],
    });
    expect(state.editingTaskId).toBeNull();
  });

  it('starts at order 0 on an empty board and focuses the title', async () => {
    const { state } = await open();
    const title = document.body.appendChild(document.createElement('input'));
    state.newTaskTitle = title;
    state.newTask();
    expect(state.creatingTask!.sort_order).toBe(0);
    await flushPromises();
    expect(document.activeElement).toBe(title);
  });

  it('creates a task, puts it first and closes', async () => {
    const { state, db } = await open([makeTask({ id: 'a' })]);
    state.newTask();
    state.creatingTask!.title = '写周报';
    await state.saveNewTask();
    expect(state.creatingTask).toBeNull();
    expect(state.tasks.map((t) => t.title)).toEqual(['写周报', 'a']);
    const created = payloadOf(db);
    expect(created.kind).toBe('create_task');
    expect(Object.keys(created.object)).toEqual([
      'id',
      'title',
      'body',
      'category',
      'due_date',
      'scheduled_date',
      'important',
      'urgent',
      'completed',
      'sort_order',
      'created_at',
      'updated_at',
      'subtasks',
    ]);
  });

  it('repeats an unchanged save exactly and starts anew once the task changed', async () => {
    const { state, db } = await open();
    state.newTask();
    state.creatingTask!.title = 'A';
    const sent: string[] = [];
    db.beforeWrite = async (w) => {
      if (w.op === 'command') sent.push(`${w.operationId} ${w.occurredAt} ${w.payload}`);
    };
    db.failNext(() => true, 'disk I/O error');
    db.failNext(() => true, 'disk I/O error');
    await state.saveNewTask();
    expect(state.creatingError).toBe('保存失败：disk I/O error。请重试。');
    await state.saveNewTask();
    expect(sent[1]).toBe(sent[0]);

    state.creatingTask!.title = 'B';
    await state.saveNewTask();
    expect(state.creatingTask).toBeNull();
    expect(sent).toHaveLength(3);
    expect(sent[2].split(' ')[0]).not.toBe(sent[0].split(' ')[0]);
    expect(JSON.parse(sent[2].split(' ').slice(2).join(' ')).title).toBe('B');
  });

  it.each([
    [[1, 1, 0], 0],
    [[1, 1, 1], 1],
  ] as const)('stores a task whose subtasks are %j as completed %i', async (flags, completed) => {
    const { state, db } = await open();
    state.newTask();
    state.creatingTask!.title = 'T';
    for (const flag of flags) {
      state.addDraftSubtask(state.creatingTask!);
      state.creatingTask!.subtasks.at(-1)!.completed = flag;
    }
    await state.saveNewTask();
    expect(payloadOf(db).object.completed).toBe(completed);
  });

  it('saves an edited task with its details and replaces it on the board', async () => {
    const { state, db } = await open([makeTask({ id: 'a' }, [['s1', 0]]), makeTask({ id: 'b' })]);
    state.editTask(state.tasks[0]);
    state.creatingTask!.title = '改过';
    expect(state.tasks[0].title).toBe('a');
    await state.saveNewTask();
    expect(payloadOf(db)).toMatchObject({ kind: 'update_details', taskId: 'a' });
    expect(payloadOf(db).object.subtasks).toHaveLength(1);
    expect(state.tasks.map((t) => t.title)).toEqual(['改过', 'b']);
  });

  it('does not write past list edits that still fail', async () => {
    const { state, db } = await open([makeTask({ id: 'a' })]);
    db.failNext(() => true, 'disk I/O error');
    db.failNext(() => true, 'disk I/O error');
    state.saveTask(state.tasks[0]);
    state.newTask();
    await state.saveNewTask();
    expect(state.creatingError).toBe('保存失败：Error: 请先重试保存其他任务的修改。请重试。');
    expect(db.commands()).toEqual([]);
  });

  it('just closes when nothing was tried', async () => {
    const { state, db } = await open();
    state.newTask();
    await state.closeComposer();
    expect(state.creatingTask).toBeNull();
    expect(db.loads).toBe(1);
  });

  it('shows what the database holds when closing after a failed save', async () => {
    const { state, db } = await open();
    state.newTask();
    db.failNext(() => true, 'disk I/O error');
    await state.saveNewTask();
    db.stored = [makeTask({ id: 'committed-after-all' })];
    db.failLoad = 'database is locked';
    await state.closeComposer();
    expect(state.creatingError).toBe('无法确认保存结果：database is locked。请重试。');
    expect(state.creatingTask).not.toBeNull();
    expect(state.creatingSaving).toBe(false);
    db.failLoad = null;
    await state.closeComposer();
    expect(state.creatingTask).toBeNull();
    expect(state.creatingError).toBe('');
    expect(state.tasks.map((t) => t.id)).toEqual(['committed-after-all']);
  });

  it('edits draft subtasks, but adds none to a completed task being edited', async () => {
    const { state } = await open([makeTask({ id: 'done', completed: 1 }, [['s1', 1]])]);
    state.editTask(state.tasks[0]);
    state.addDraftSubtask(state.creatingTask!);
    expect(state.creatingTask!.subtasks).toHaveLength(1);

    state.newTask();
    const draft = state.creatingTask!;
    state.addDraftSubtask(draft);
    const first = draft.subtasks[0];
    expect(first).toMatchObject({ task_id: draft.id, title: '', completed: 0, sort_order: 0 });
    state.nextDraftSubtask(draft, first, key());
    expect(draft.subtasks).toHaveLength(1); // an empty subtask adds no next one
    first.title = '一';
    state.nextDraftSubtask(draft, first, key({ isComposing: true }));
    expect(draft.subtasks).toHaveLength(1);
    state.nextDraftSubtask(draft, first, key());
    expect(draft.subtasks.map((s) => s.sort_order)).toEqual([0, 1]);
    state.removeDraftSubtask(draft, first);
    expect(draft.subtasks).toHaveLength(1);
  });

  it('tells the exit flow about a changed draft and a save in flight', async () => {
    const db = new FakeDatabase();
    await db.openLocalDatabase();
    const board = useBoardView({ storage: new MemoryStorage(), now: NOW });
    board.tasks.value = [makeTask({ id: 'a', title: 'a' })];
    const { members, progress } = useComposer({
      board,
      db,
      queue: createSaveQueue(),
      now: NOW,
      newId,
      addTaskButton: shallowRef(null),
    });
    expect(progress.draftChanged()).toBe(false);
    members.editTask(board.tasks.value[0]);
    expect(progress.draftChanged()).toBe(false);
    members.creatingTask.value!.title = 'b';
    expect(progress.draftChanged()).toBe(true);
    members.creatingTask.value!.title = 'a';
    expect(progress.draftChanged()).toBe(false);

    let release!: () => void;
    db.beforeWrite = () => new Promise((resolve) => (release = resolve));
    const saving = members.saveNewTask();
    expect(progress.saveInFlight()).not.toBeNull();
    expect(members.creatingSaving.value).toBe(true);
    await flushPromises();
    release();
    await saving;
    expect(progress.saveInFlight()).toBeNull();
  });
});

describe('members that later parts fill', () => {
  it('start in their initial state', async () => {
    const { state } = await open();
    expect('token' in state).toBe(false);
    expect({
      accountSpaceActive: state.accountSpaceActive,
      tokenChecked: state.tokenChecked,
      spaceBusy: state.spaceBusy,
      syncing: state.syncing,
      syncPhase: state.syncPhase,
      syncConflicts: state.syncConflicts,
    }).toEqual({
      accountSpaceActive: false,
      tokenChecked: false,
      spaceBusy: false,
      syncing: false,
      syncPhase: 'idle',
      syncConflicts: [],
    });
    state.localOperationRunning = true;
    expect(state.spaceBusy).toBe(true);
  });
});

describe('a queue given from outside', () => {
  it('is the one the workspace writes through', async () => {
    const queue = createSaveQueue();
    const { state } = await open([makeTask({ id: 'a' })], { queue });
    queue.saveError.value = 'x';
    expect(state.saveError).toBe('x');
  });
});
