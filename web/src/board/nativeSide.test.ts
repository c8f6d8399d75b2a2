import { copyFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { enableAutoUnmount } from '@vue/test-utils';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport, SqlDatabase, type Transport } from '../native';
import { mountWorkspace } from '../test/mountWorkspace';
import { startTestHost, testHostProgram, type TestHost } from '../test/testHost';
import { inTimeZone } from '../test/timeZone';
import { createLocalDatabase, LOCAL_DATABASE_URL, type LocalDatabase } from './LocalDatabase';
import { localDateKey } from './localDate';
import { createSaveQueue, type SaveQueue } from './saveQueue';
import type { Task } from './types';
import type { TaskWorkspaceState } from './taskWorkspaceState';
import { TICK_MS } from './useTaskWorkspace';

// The board's data layer against the real native side: the test host runs
// the command table and the SQL bridge on a real notes.db in a folder of its
// own, so the schema's triggers apply every command the board writes.

const program = testHostProgram();
if (!program) {
  console.warn('Skipping the tests against the native side: build norvel-test-host or set NORVEL_TEST_HOST.');
}

const ACCOUNT_ID = '0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0';
const ACCOUNT_URL = `sqlite:account-${ACCOUNT_ID}.db`;

beforeAll(() => {
  process.env.TZ = 'Asia/Shanghai';
});
// Each test's workspace goes with it, and its tick with it.
enableAutoUnmount(afterEach);

describe.skipIf(!program)('the board against the native side', () => {
  let host: TestHost;
  let db: LocalDatabase;
  let queue: SaveQueue;
  const notes = () => SqlDatabase.get(LOCAL_DATABASE_URL);

  beforeEach(async () => {
    host = await startTestHost({ timeZone: 'Asia/Shanghai' });
    setTransport(host.transport);
    db = createLocalDatabase();
    queue = createSaveQueue();
  });
  afterEach(async () => {
    vi.useRealTimers();
    setTransport(null);
    await host.stop();
  });

  async function openWorkspace(): Promise<TaskWorkspaceState> {
    const { state } = await mountWorkspace({ database: db, queue }, false);
    await vi.waitFor(() => expect(state.initialized).toBe(true), { timeout: 60_000 });
    expect(state.saveError).toBe('');
    return state;
  }

  async function count(query: string, values: unknown[] = []): Promise<number> {
    const [row] = await notes().select<{ n: number }>(query, values);
    return row.n;
  }

  // What the board and the file must agree on (the triggers stamp some
  // updated_at values with their own clock, which the board does not copy).
  function shape(tasks: Task[]) {
    return tasks.map((t) => ({
      id: t.id,
      title: t.title,
      body: t.body,
      category: t.category,
      scheduled_date: t.scheduled_date,
      important: t.important,
      urgent: t.urgent,
      completed: t.completed,
      sort_order: t.sort_order,
      subtasks: t.subtasks.map((s) => [s.id, s.title, s.completed, s.sort_order]),
    }));
  }

  async function expectFileMatchesBoard(state: TaskWorkspaceState): Promise<void> {
    await queue.flush();
    expect(queue.hasPending()).toBe(false);
    expect(shape(await createLocalDatabase().loadTasks(notes()))).toEqual(shape(state.tasks));
  }

  /** Sends every request to the host, but loses the reply of the first one that matches. */
  function loseReplyOnce(match: (cmd: string, args: Record<string, unknown>) => boolean): void {
    let armed = true;
    const lossy: Transport = async (cmd, args) => {
      const reply = await host.transport(cmd, args);
      if (armed && match(cmd, args)) {
        armed = false;
        throw 'connection reset';
      }
      return reply;
    };
    setTransport(lossy);
  }
  const isCommandInsert = (cmd: string, args: Record<string, unknown>) =>
    cmd === 'plugin:sql|execute' && String(args.query).startsWith('INSERT INTO local_task_commands');

  async function composeTask(state: TaskWorkspaceState, title: string, subtasks: string[] = []): Promise<Task> {
    state.newTask();
    state.creatingTask!.title = title;
    for (const subtaskTitle of subtasks) {
      state.addDraftSubtask(state.creatingTask!);
      state.creatingTask!.subtasks.at(-1)!.title = subtaskTitle;
    }
    await state.saveNewTask();
    expect(state.creatingError).toBe('');
    return state.tasks.find((t) => t.title === title)!;
  }

  it('creates and migrates notes.db on opening and records the start-up', async () => {
    // Opening the local space as a space never creates the file.
    await expect(db.openSpaceDatabase(LOCAL_DATABASE_URL)).rejects.toBeTruthy();
    expect(existsSync(join(host.dataFolder, 'notes.db'))).toBe(false);

    const state = await openWorkspace();
    expect(state.ready).toBe(true);
    expect(state.tasks).toEqual([]);
    expect(await count('SELECT count(*) AS n FROM _vela_migrations WHERE success = 1')).toBe(15);
    const [day] = await notes().select<{ local_date: string; status: string }>(
      'SELECT local_date, status FROM history_days',
    );
    expect(day).toEqual({ local_date: localDateKey(), status: 'incomplete' });
    expect(await db.countTasks()).toBe(0);
    expect(await db.countHistory()).toBe(0);
  });

  it('writes every edit of tasks and subtasks so that the file holds what the board shows', async () => {
    const state = await openWorkspace();
    const report = await composeTask(state, '写周报', ['收集数据', '写初稿']);
    await expectFileMatchesBoard(state);

    // Edit the task's own fields from the list.
    report.important = 1;
    report.category = 'work';
    state.saveTask(report);
    // Tick a subtask, add one, reorder them, delete one.
    report.subtasks[0].completed = 1;
    state.saveSubtask(report, report.subtasks[0]);
    state.subtaskInput[report.id] = '发出去';
    state.addSubtask(report, new KeyboardEvent('keydown', { key: 'Enter' }));
    state.startSubtaskDrag(report.id, report.subtasks[2].id);
    state.reorderSubtask(report, report.subtasks[0].id, true);
    state.removeSubtask(report, report.subtasks[1]);
    state.confirmDeletion();
    await expectFileMatchesBoard(state);
    expect(report.subtasks.map((s) => s.title)).toEqual(['发出去', '写初稿']);

    // Complete the whole task, then edit it in the composer.
    report.completed = 1;
    state.saveTaskCompletion(report);
    await expectFileMatchesBoard(state);
    expect((await db.loadTasks())[0].subtasks.every((s) => s.completed === 1)).toBe(true);
    state.editTask(report);
    state.creatingTask!.title = '写周报（终稿）';
    state.creatingTask!.subtasks[0].completed = 0;
    await state.saveNewTask();
    expect(state.creatingError).toBe('');
    await expectFileMatchesBoard(state);
    expect(state.tasks[0].completed).toBe(0);

    // Delete the whole task.
    const other = await composeTask(state, '买菜');
    state.removeTask(state.tasks.find((t) => t.id === report.id)!);
    state.confirmDeletion();
    await expectFileMatchesBoard(state);
    expect(state.tasks.map((t) => t.id)).toEqual([other.id]);
    expect(await count('SELECT count(*) AS n FROM subtasks')).toBe(0);
  });

  it('loads ties in order: newer tasks first, then by id; older subtasks first', async () => {
    await db.openLocalDatabase();
    const task = (id: string, created: string) => ({
      id,
      title: id,
      body: '',
      category: null,
      due_date: null,
      scheduled_date: null,
      important: 0,
      urgent: 0,
      completed: 0,
      sort_order: 0,
      created_at: created,
      updated_at: created,
      subtasks: [] as unknown[],
    });
    const withSubtasks = task('a', '2024-05-01T00:00:00.000Z');
    withSubtasks.subtasks = ['z', 'y'].map((id, i) => ({
      id,
      task_id: 'a',
      title: id,
      completed: 0,
      sort_order: 0,
      created_at: `2024-05-01T00:00:0${i}.000Z`,
    }));
    for (const t of [withSubtasks, task('c', '2024-05-02T00:00:00.000Z'), task('b', '2024-05-02T00:00:00.000Z')]) {
      await db.insertLocalCommand('create_task', t.id, null, t);
    }
    const loaded = await db.loadTasks();
    expect(loaded.map((t) => t.id)).toEqual(['b', 'c', 'a']);
    expect(loaded[2].subtasks.map((s) => s.id)).toEqual(['z', 'y']);
  });

  it('writes a reorder as one update of the rows that change, and nothing for an unchanged order', async () => {
    const state = await openWorkspace();
    for (const title of ['一', '二', '三']) await composeTask(state, title);
    state.section = 'pool';
    // Bind the file, so that every changed row queues the task for sync.
    await notes().execute('INSERT INTO sync_identity (singleton, server_url, account_id) VALUES (1, $1, $2)', [
      'https://sync.invalid',
      ACCOUNT_ID,
    ]);
    const outbox = () => count('SELECT count(*) AS n FROM sync_outbox');
    // Bring the stored orders in line with the board (0, 1, 2).
    await db.updateTaskOrder(state.tasks.map((t) => t.id));
    const before = await outbox();

    const changes = () => count('SELECT total_changes() AS n');
    const changedBefore = await changes();
    await db.updateTaskOrder(state.tasks.map((t) => t.id));
    expect(await changes()).toBe(changedBefore);
    expect(await outbox()).toBe(before);

    // Dropping a task where it is writes nothing either.
    const [first, second, third] = state.tasks.map((t) => t.id);
    state.startTaskDrag(first);
    state.reorderTask(second, true);
    await queue.flush();
    expect(await outbox()).toBe(before);

    // Moving the first after the last changes all three rows.
    state.startTaskDrag(first);
    state.reorderTask(third, false);
    await expectFileMatchesBoard(state);
    expect(state.tasks.map((t) => t.id)).toEqual([second, third, first]);
    expect(await outbox()).toBe(before + 3);
    // Three rows updated, each with its outbox row.
    expect(await changes()).toBe(changedBefore + 6);
  });

  it('records an observation every 30 seconds', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    await openWorkspace();
    const [{ last_observed_at: opened }] = await notes().select<{ last_observed_at: string }>(
      'SELECT last_observed_at FROM history_days',
    );
    await vi.advanceTimersByTimeAsync(TICK_MS);
    await queue.flush();
    const [{ last_observed_at: later }] = await notes().select<{ last_observed_at: string }>(
      'SELECT last_observed_at FROM history_days',
    );
    expect(later > opened).toBe(true);
    expect(await count('SELECT count(*) AS n FROM history_observations')).toBe(0);
  });

  it('stops the queue on a failed write, keeps the edit, and applies the retried write once', async () => {
    const state = await openWorkspace();
    const task = await composeTask(state, '原标题', ['一步']);
    loseReplyOnce(isCommandInsert);
    task.title = '新标题';
    state.saveTask(task);
    await queue.flush();
    expect(state.saveError).toBe('保存失败：connection reset。请检查磁盘后重试，未保存的修改仍在窗口中。');
    expect(state.pendingCount).toBe(1);
    expect(state.tasks[0].title).toBe('新标题');

    // A later edit waits behind the failed one.
    task.important = 1;
    state.saveTask(task);
    expect(state.pendingCount).toBe(2);

    state.retry();
    await queue.flush();
    expect(state.saveError).toBe('');
    expect(await count('SELECT count(*) AS n FROM local_command_receipts WHERE kind = $1', ['update_task'])).toBe(2);
    await expectFileMatchesBoard(state);
  });

  it("shows the schema's refusal in the stop message", async () => {
    const state = await openWorkspace();
    const task = await composeTask(state, '被别处删除');
    await notes().execute('DELETE FROM tasks WHERE id = $1', [task.id]);
    task.title = '还在改';
    state.saveTask(task);
    await queue.flush();
    expect(state.saveError).toMatch(
      /^保存失败：.*任务不存在，修改未保存.*。请检查磁盘后重试，未保存的修改仍在窗口中。$/,
    );
    expect(state.tasks[0].title).toBe('还在改');
  });

  it("refuses to switch spaces with the guard's texts", async () => {
    const state = await openWorkspace();
    await expect(db.openSpaceDatabase('sqlite:../notes.db')).rejects.toThrow('数据库空间地址无效');

    await state.beginSpaceSwitch();
    await expect(state.beginSpaceSwitch()).rejects.toThrow('正在切换数据空间');
    state.endSpaceSwitch();

    const task = await composeTask(state, '会失败');
    await notes().execute('DELETE FROM tasks WHERE id = $1', [task.id]);
    state.saveTask(task);
    await expect(state.beginSpaceSwitch()).rejects.toThrow('仍有修改未保存成功，请先重试保存');
    expect(state.switchingSpace).toBe(false);
  });

  it('creates one task when the composer repeats a save whose reply was lost', async () => {
    const state = await openWorkspace();
    state.newTask();
    state.creatingTask!.title = '只一次';
    loseReplyOnce(isCommandInsert);
    await state.saveNewTask();
    expect(state.creatingError).toBe('保存失败：connection reset。请重试。');
    await state.saveNewTask();
    expect(state.creatingError).toBe('');
    expect(await count('SELECT count(*) AS n FROM tasks')).toBe(1);
    // The repeat was the same command, which the file recognised and ignored.
    expect(await count('SELECT count(*) AS n FROM local_command_receipts')).toBe(1);
    expect(state.tasks.map((t) => t.title)).toEqual(['只一次']);
    await expectFileMatchesBoard(state);
  });

  it('updates instead of duplicating when the task changed after a lost creation', async () => {
    const state = await openWorkspace();
    state.newTask();
    state.creatingTask!.title = '初稿';
    loseReplyOnce(isCommandInsert);
    await state.saveNewTask();
    state.creatingTask!.title = '改过';
    await state.saveNewTask();
    expect(state.creatingError).toBe('');
    const stored = await db.loadTasks();
    expect(stored.map((t) => t.title)).toEqual(['改过']);
  });

  it('writes the local day of a command made at 23:59:59.900', () =>
    inTimeZone('America/New_York', async () => {
      await host.stop();
      host = await startTestHost({ timeZone: 'America/New_York' });
      setTransport(host.transport);
      db = createLocalDatabase();
      await db.openLocalDatabase();
      const time = new Date(2024, 10, 30, 23, 59, 59, 900);
      const task = {
        id: 't',
        title: '月末',
        body: '',
        category: null,
        due_date: null,
        scheduled_date: '2024-11-30',
        important: 0,
        urgent: 0,
        completed: 0,
        sort_order: 0,
        created_at: time.toISOString(),
        updated_at: time.toISOString(),
        subtasks: [],
      };
      await db.insertLocalCommand('create_task', 't', null, task, time, 'op-month-end');
      const [receipt] = await notes().select<{ local_date: string; occurred_at: string }>(
        'SELECT local_date, occurred_at FROM local_command_receipts WHERE operation_id = $1',
        ['op-month-end'],
      );
      expect(receipt).toEqual({ local_date: '2024-11-30', occurred_at: '2024-12-01T04:59:59.900Z' });
    }));

  it('writes an edit to the space it was made in when a switch overtakes it', async () => {
    const state = await openWorkspace();
    const task = await composeTask(state, '本机任务');
    // An account file with the same task under the same id, as an import makes it: a
    // copy of notes.db, made beside the bridge, which writes no file but its own.
    copyFileSync(join(host.dataFolder, 'notes.db'), join(host.dataFolder, `account-${ACCOUNT_ID}.db`));

    await state.beginSpaceSwitch();
    let release!: () => void;
    queue.enqueue(() => new Promise<void>((resolve) => (release = resolve)));
    task.title = '在本机改的';
    state.saveTask(task);

    const account = await db.openSpaceDatabase(ACCOUNT_URL);
    const accountTasks = await db.loadTasks(account);
    await db.switchDatabase(account);
    state.replaceTasks(accountTasks);
    state.endSpaceSwitch();
    release();
    await queue.flush();
    expect(state.saveError).toBe('');

    expect((await db.loadTasks(account)).map((t) => t.title)).toEqual(['本机任务']);
    const local = await db.openSpaceDatabase(LOCAL_DATABASE_URL);
    expect((await db.loadTasks(local)).map((t) => t.title)).toEqual(['在本机改的']);
  });
});
