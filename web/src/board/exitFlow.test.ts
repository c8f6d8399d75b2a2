import { enableAutoUnmount, flushPromises } from '@vue/test-utils';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { FakeDatabase, makeTask } from '../test/fakeDatabase';
import { mountWorkspace } from '../test/mountWorkspace';
import { FakeShellEnvironment } from '../test/shellEnvironment';
import { TRAY_EXIT_REQUESTED } from './exitFlow';
import type { TaskWorkspaceState } from './taskWorkspaceState';

beforeAll(() => {
  process.env.TZ = 'Asia/Shanghai';
});
enableAutoUnmount(afterEach);
afterEach(() => {
  document.body.innerHTML = '';
});

const NOW = () => new Date(2024, 4, 10, 9, 0, 0);
let ids = 0;
const newId = () => `id-${++ids}`;

async function open(stored = [makeTask({ id: 'a' })]) {
  const db = new FakeDatabase();
  db.stored = stored;
  const { state, shell, wrapper } = await mountWorkspace({ database: db, now: NOW, newId });
  return { state, db, shell, win: shell.win, wrapper };
}

/** An element that records when it receives the focus. */
function focusTarget(): HTMLButtonElement {
  const button = document.createElement('button');
  document.body.append(button);
  return button;
}

/** Makes the next write that matches wait until the returned function is called. */
function holdNextWrite(db: FakeDatabase): () => void {
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  const previous = db.beforeWrite;
  db.beforeWrite = async () => {
    db.beforeWrite = previous;
    await held;
  };
  return () => release();
}

function editTitle(state: TaskWorkspaceState, title: string): void {
  state.creatingTask!.title = title;
}

describe('close requests', () => {
  it('are all prevented and ask first; a second one only moves the focus back to "取消"', async () => {
    const { state, win } = await open();
    const cancel = focusTarget();
    state.cancelExitButton = cancel;

    await win.requestClose();
    await flushPromises();
    expect(win.destroyed).toBe(false);
    expect(state.pendingExitConfirmation).toBe(true);
    expect(document.activeElement).toBe(cancel);

    focusTarget().focus();
    await win.requestClose();
    await flushPromises();
    expect(state.pendingExitConfirmation).toBe(true);
    expect(document.activeElement).toBe(cancel);
    expect(win.destroyed).toBe(false);
  });

  it('also show the confirmation while the unsaved-draft dialog is open', async () => {
    const { state, win } = await open();
    state.newTask();
    editTitle(state, 'changed');
    await state.requestExit();
    expect(state.pendingWindowClose).toBe(true);
    await win.requestClose();
    expect(state.pendingExitConfirmation).toBe(true);
    expect(state.pendingWindowClose).toBe(true);
  });
});

describe('requestExit', () => {
  it('destroys the window at once when nothing is pending, closing the confirmation', async () => {
    const { state, win } = await open();
    await win.requestClose();
    await state.requestExit();
    expect(state.pendingExitConfirmation).toBe(false);
    expect(win.destroyed).toBe(true);
  });

  it('first writes what the queue holds, then destroys', async () => {
    const { state, win, db } = await open();
    const release = holdNextWrite(db);
    state.saveTask(state.tasks[0]);
    const exit = state.requestExit();
    await flushPromises();
    expect(win.destroyed).toBe(false);
    release();
    await exit;
    expect(db.commands().map((c) => c.kind)).toEqual(['update_task']);
    expect(win.destroyed).toBe(true);
  });

  it('goes on when a write that failed earlier succeeds at the flush', async () => {
    const { state, win, db } = await open();
    db.failNext((w) => w.op === 'command', 'disk I/O error');
    state.saveTask(state.tasks[0]);
    await flushPromises();
    expect(state.saveError).toContain('disk I/O error');
    await state.requestExit();
    expect(db.commands()).toHaveLength(1);
    expect(state.saveError).toBe('');
    expect(win.destroyed).toBe(true);
  });

  it('stops, keeping the window and the queued write, when the write fails again', async () => {
    const { state, win, db } = await open();
    db.failNext((w) => w.op === 'command', 'disk I/O error');
    state.saveTask(state.tasks[0]);
    await flushPromises();
    db.failNext((w) => w.op === 'command', 'disk full');
    await state.requestExit();
    expect(win.destroyed).toBe(false);
    expect(state.pendingCount).toBe(1);
    expect(state.saveError).toBe('保存失败：disk full。请检查磁盘后重试，未保存的修改仍在窗口中。');
    expect(state.pendingWindowClose).toBe(false);
  });

  it('waits for the composer save in flight and then closes the saved composer with the window', async () => {
    const { state, win, db } = await open([]);
    state.newTask();
    editTitle(state, 'new');
    const release = holdNextWrite(db);
    const saving = state.saveNewTask();
    await win.requestClose();
    const exit = state.requestExit();
    await flushPromises();
    expect(win.destroyed).toBe(false);
    release();
    await Promise.all([saving, exit]);
    expect(db.commands().map((c) => c.kind)).toEqual(['create_task']);
    expect(state.pendingWindowClose).toBe(false);
    expect(win.destroyed).toBe(true);
  });

  it('is dropped when the composer save in flight fails; the composer keeps its draft and message', async () => {
    const { state, win, db } = await open([]);
    state.newTask();
    editTitle(state, 'new');
    db.failNext((w) => w.op === 'command', 'disk full');
    const saving = state.saveNewTask();
    const exit = state.requestExit();
    await Promise.all([saving, exit]);
    expect(win.destroyed).toBe(false);
    expect(state.pendingWindowClose).toBe(false);
    expect(state.creatingTask?.title).toBe('new');
    expect(state.creatingError).toBe('保存失败：disk full。请重试。');
  });

  it.each([
    ['opened and left as it was', (_: TaskWorkspaceState) => undefined],
    ['edited back to its opening state', (s: TaskWorkspaceState) => (editTitle(s, 'x'), editTitle(s, ''))],
  ])('drops a composer draft %s without asking', async (_, edit) => {
    const { state, win } = await open();
    state.newTask();
    edit(state);
    await state.requestExit();
    expect(state.pendingWindowClose).toBe(false);
    expect(win.destroyed).toBe(true);
  });

  it('asks "任务尚未保存" for a changed draft, focusing "继续编辑"; the window stays', async () => {
    const { state, win } = await open();
    state.editTask(state.tasks[0]);
    editTitle(state, 'renamed');
    const keepEditing = focusTarget();
    state.cancelWindowCloseButton = keepEditing;
    await state.requestExit();
    await flushPromises();
    expect(state.pendingWindowClose).toBe(true);
    expect(document.activeElement).toBe(keepEditing);
    expect(win.destroyed).toBe(false);
  });

  it('reports a window that cannot be destroyed', async () => {
    const { state, win } = await open();
    win.fail('destroy', 'window is busy');
    await state.requestExit();
    expect(win.destroyed).toBe(false);
    expect(state.saveError).toBe('关闭窗口失败：window is busy');
  });
});

describe('a write that keeps failing at the exit', () => {
  const REFUSED = '任务不存在，修改未保存';
  const isUpdateOf = (id: string) => (w: { op: string; taskId?: string }) => w.op === 'command' && w.taskId === id;

  async function stuck(refused: string[]) {
    const opened = await open([makeTask({ id: 'a', title: '买菜' }), makeTask({ id: 'b', title: '寄信' })]);
    const { state, db } = opened;
    const stops = refused.map((id) => db.refuse(isUpdateOf(id), REFUSED));
    state.saveTask(state.tasks[0]);
    state.saveTask(state.tasks[1]);
    await flushPromises();
    state.cancelFailedExitButton = focusTarget();
    await state.requestExit();
    await flushPromises();
    return { ...opened, stopRefusing: () => stops.forEach((stop) => stop()) };
  }

  it('names the write, keeps the window and focuses "取消"', async () => {
    const { state, win } = await stuck(['a']);
    expect(win.destroyed).toBe(false);
    expect(state.failedExitWrite).toEqual({ what: '修改任务「买菜」', error: REFUSED });
    expect(state.writesAfterFailed).toBe(1);
    expect(document.activeElement).toBe(state.cancelFailedExitButton);
    state.cancelFailedExit();
    expect(state.failedExitWrite).toBeNull();
    expect(state.pendingCount).toBe(2);
    expect(win.destroyed).toBe(false);
  });

  it('closes after giving up only the failed write: the later one is saved first', async () => {
    const { state, win, db } = await stuck(['a']);
    await state.dropFailedAndExit();
    expect(db.commands().map((c) => c.taskId)).toEqual(['b']);
    expect(state.pendingCount).toBe(0);
    expect(win.destroyed).toBe(true);
  });

  it('asks again about a later write that fails too, instead of losing it silently', async () => {
    const { state, win } = await stuck(['a', 'b']);
    await state.dropFailedAndExit();
    expect(win.destroyed).toBe(false);
    expect(state.failedExitWrite).toEqual({ what: '修改任务「寄信」', error: REFUSED });
    expect(state.writesAfterFailed).toBe(0);
  });

  it('closes after a retry that succeeds, with every write saved; asks again after one that fails', async () => {
    const { state, win, db, stopRefusing } = await stuck(['a']);
    await state.retryFailedAndExit();
    expect(win.destroyed).toBe(false);
    expect(state.failedExitWrite?.what).toBe('修改任务「买菜」');
    stopRefusing();
    await state.retryFailedAndExit();
    expect(db.commands().map((c) => c.taskId)).toEqual(['a', 'b']);
    expect(win.destroyed).toBe(true);
  });

  it('still asks about a changed draft once the failed write is given up', async () => {
    const { state, win } = await stuck(['a']);
    state.newTask();
    editTitle(state, '新');
    await state.dropFailedAndExit();
    expect(state.pendingWindowClose).toBe(true);
    expect(win.destroyed).toBe(false);
  });
});

describe('the tray quit', () => {
  it('runs the exit without asking and closes an open confirmation', async () => {
    const { state, win, shell } = await open();
    await win.requestClose();
    expect(state.pendingExitConfirmation).toBe(true);
    shell.emit(TRAY_EXIT_REQUESTED);
    await flushPromises();
    expect(state.pendingExitConfirmation).toBe(false);
    expect(win.destroyed).toBe(true);
  });

  it('opens the unsaved-draft dialog over a changed draft', async () => {
    const { state, win, shell } = await open();
    state.newTask();
    editTitle(state, 'changed');
    shell.emit(TRAY_EXIT_REQUESTED);
    await flushPromises();
    expect(state.pendingWindowClose).toBe(true);
    expect(state.creatingTask?.title).toBe('changed');
    expect(win.destroyed).toBe(false);
  });
});

describe('the unsaved-draft dialog', () => {
  async function asking() {
    const opened = await open();
    const { state } = opened;
    state.newTask();
    editTitle(state, 'changed');
    const title = focusTarget();
    state.newTaskTitle = title;
    await state.requestExit();
    expect(state.pendingWindowClose).toBe(true);
    return { ...opened, title };
  }

  it('"继续编辑" closes it and puts the focus in the title; the draft stays', async () => {
    const { state, win, title } = await asking();
    state.cancelWindowClose();
    await flushPromises();
    expect(state.pendingWindowClose).toBe(false);
    expect(document.activeElement).toBe(title);
    expect(state.creatingTask?.title).toBe('changed');
    expect(win.destroyed).toBe(false);
  });

  it('"放弃并关闭" destroys the window without saving the draft', async () => {
    const { state, win, db } = await asking();
    await state.discardDraftAndClose();
    expect(win.destroyed).toBe(true);
    expect(db.commands()).toEqual([]);
  });

  it('"放弃并关闭" with a write that still fails goes back to the composer', async () => {
    const { state, win, db, title } = await asking();
    db.failNext((w) => w.op === 'command', 'disk full');
    state.saveTask(state.tasks[0]);
    await flushPromises();
    db.failNext((w) => w.op === 'command', 'disk full');
    await state.discardDraftAndClose();
    await flushPromises();
    expect(win.destroyed).toBe(false);
    expect(state.pendingWindowClose).toBe(false);
    expect(document.activeElement).toBe(title);
    expect(state.creatingTask?.title).toBe('changed');
  });

  it('"放弃并关闭" with a window that cannot be destroyed says so and goes back to the composer', async () => {
    const { state, win, title } = await asking();
    win.fail('destroy', 'window is busy');
    await state.discardDraftAndClose();
    await flushPromises();
    expect(state.saveError).toBe('关闭窗口失败：window is busy');
    expect(state.pendingWindowClose).toBe(false);
    expect(document.activeElement).toBe(title);
  });
});

describe('the listeners', () => {
  it('are registered before the database is opened and removed when the view goes', async () => {
    const shell = new FakeShellEnvironment();
    const db = new FakeDatabase();
    let listenersAtOpen = -1;
    const openLocal = db.openLocalDatabase.bind(db);
    db.openLocalDatabase = async () => {
      listenersAtOpen = shell.win.listenerCount + shell.listenerCount(TRAY_EXIT_REQUESTED);
      return openLocal();
    };
    const { wrapper } = await mountWorkspace({ database: db, now: NOW, newId }, true, shell);
    expect(listenersAtOpen).toBe(2);
    wrapper.unmount();
    await flushPromises();
    expect(shell.win.listenerCount).toBe(0);
    expect(shell.listenerCount(TRAY_EXIT_REQUESTED)).toBe(0);
  });

  it.each([
    ['the close request', (shell: FakeShellEnvironment) => shell.win.failSubscriptions('no window')],
    ['the tray quit', (shell: FakeShellEnvironment) => (shell.listenError = 'no window')],
  ])('when %s cannot be listened for, the database is not opened and the start fails', async (_, breakIt) => {
    const shell = new FakeShellEnvironment();
    breakIt(shell);
    const db = new FakeDatabase();
    const { state, wrapper } = await mountWorkspace({ database: db, now: NOW, newId }, true, shell);
    expect(db.currentDatabase()).toBeNull();
    expect(state.ready).toBe(false);
    expect(state.saveError).toBe('无法打开本地数据库：no window。请检查数据目录后重新启动。');
    wrapper.unmount();
    await flushPromises();
    expect(shell.win.listenerCount + shell.listenerCount(TRAY_EXIT_REQUESTED)).toBe(0);
  });

  it('are removed when they arrive after the view has gone', async () => {
    const shell = new FakeShellEnvironment();
    shell.holdSubscriptions();
    const { wrapper } = await mountWorkspace({ database: new FakeDatabase(), now: NOW, newId }, true, shell);
    wrapper.unmount();
    shell.releaseSubscriptions();
    await flushPromises();
    expect(shell.win.listenerCount + shell.listenerCount(TRAY_EXIT_REQUESTED)).toBe(0);
  });
});
