// The application's own ends in the real window: the welcome guide of a
// first start, the exit by the close button and by the tray, and emptying
// the local space from the settings page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { click, closeStartupAccountDialog, present, waitForBoard } from './lib/app.mjs';
import { HANG_LIMIT_MS, holdWriteLock, launch, sh, sleep, sqliteRows as sqlite, waitFor } from './lib/harness.mjs';
import { clickTrayItem, trayOf } from './lib/tray.mjs';

const dataFolder = (home) => join(home.env.XDG_DATA_HOME, 'local.tavlo.prototype');
const notesFile = (home) => join(dataFolder(home), 'notes.db');

/** Launches the application page and waits until the board has loaded its tasks. */
async function start(name, options = {}) {
  const app = await launch(name, options);
  await waitForBoard(app);
  return app;
}

const find = (app, selector) => app.driver.wait(until.elementLocated(By.css(selector)), HANG_LIMIT_MS);

/** Clicks the first element of the selector whose text starts with the given text. */
/** Clicks what ends the program: the click's own reply may not arrive once the window is gone. */
async function clickToEnd(app, selector, text) {
  await click(app, selector, text).catch(() => {});
  return app.waitForExit();
}

const stored = (app, key) => app.driver.executeScript('return localStorage.getItem(arguments[0])', key);
const text = async (app, selector) => (await (await find(app, selector)).getText()).trim();

async function closeGuide(app) {
  await click(app, '.welcome-footer button', '开始使用');
  await waitFor(async () => !(await present(app, '.welcome-dialog')), { what: 'the guide to close' });
  // Signed out, the account dialog follows the guide.
  await closeStartupAccountDialog(app);
}

/** Adds a task through the editor, with subtasks when given. */
async function addTask(app, title, subtasks = []) {
  await click(app, '.add-task');
  await (await find(app, '.editor input.text-field')).sendKeys(title);
  for (const subtask of subtasks) {
    await click(app, '.add-draft-subtask');
    const inputs = await app.driver.findElements(By.css('.draft-subtask input.text-field'));
    await inputs.at(-1).sendKeys(subtask);
  }
  await click(app, '.editor .save', '保存');
  await waitFor(async () => !(await present(app, '.editor')), { what: 'the editor to close' });
}


async function counts(file) {
  const [row] = await sqlite(
    file,
    'SELECT (SELECT count(*) FROM tasks) AS tasks, (SELECT count(*) FROM subtasks) AS subtasks, ' +
      '(SELECT count(*) FROM history_days) + (SELECT count(*) FROM history_tasks) + ' +
      '(SELECT count(*) FROM history_subtasks) + (SELECT count(*) FROM task_events) AS history',
  );
  return row;
}

/** Ticks the first task's box while the file is locked: the write stays queued until release is called. */
async function pendingEdit(app) {
  const release = await holdWriteLock(notesFile(app.home));
  await (await find(app, '.task-check')).click();
  await waitFor(() => app.driver.executeScript('return document.body.textContent.includes("正在保存…")'), {
    what: 'the queued write',
  });
  return release;
}

test('the first start shows the guide; closing it is remembered, and the next start shows nothing', async () => {
  const app = await start('welcome-first');
  let home;
  try {
    home = app.home;
    assert.equal(await text(app, '#welcome-title'), '欢迎使用 Norvel');
    assert.equal(await stored(app, 'tavlo.welcome-seen.v1'), 'pending');
    assert.equal(await app.driver.executeScript('return document.activeElement.textContent'), '开始使用');
    await app.screenshot('guide');
    await closeGuide(app);
    assert.equal(await stored(app, 'tavlo.welcome-seen.v1'), '1');
    assert.equal(await stored(app, 'tavlo.release-seen.v1'), '0.7.0');
    await click(app, 'button.close');
    assert.equal(await clickToEnd(app, '.confirm-exit', '关闭应用'), 0);
  } finally {
    await app.quit();
  }

  const again = await start('welcome-again', { home });
  try {
    await sleep(300);
    assert.equal(await present(again, '.welcome-backdrop'), false);
    assert.equal(await present(again, '.dialog-backdrop:not(.account-backdrop)'), false);
  } finally {
    await again.quit();
  }
});

test('the close button asks; "关闭应用" ends with 0 once the pending edit is written', async () => {
  const app = await start('exit-close-button');
  try {
    await closeGuide(app);
    await addTask(app, 'write the report');
    const release = await pendingEdit(app);
    await click(app, 'button.close');
    assert.equal(await text(app, '.exit-dialog #exit-title'), '关闭 Norvel？');
    assert.equal(await app.driver.executeScript('return document.activeElement.textContent.trim()'), '取消');
    await app.screenshot('exit-confirmation');
    await click(app, '.confirm-exit', '关闭应用');
    await sleep(500);
    assert.equal(app.exitCode(), null, 'the exit waits for the write');
    await release();
    assert.equal(await app.waitForExit(), 0);
  } finally {
    await app.quit();
  }
  assert.deepEqual(await sqlite(notesFile(app.home), 'SELECT title, completed FROM tasks'), [
    { title: 'write the report', completed: 1 },
  ]);
});

test('the tray\'s quit ends with 0 without asking, once the pending edit is written', async () => {
  const app = await start('exit-tray');
  try {
    await closeGuide(app);
    await addTask(app, 'water the plants');
    const tray = await waitFor(() => trayOf(app.pid), { timeout: 5000, what: 'the tray on the bus' });
    const release = await pendingEdit(app);
    await clickTrayItem(tray, '退出');
    await sleep(500);
    assert.equal(app.exitCode(), null, 'the exit waits for the write');
    assert.equal(await present(app, '.dialog-backdrop'), false, 'nothing asks');
    await release();
    assert.equal(await app.waitForExit(), 0);
  } finally {
    await app.quit();
  }
  assert.deepEqual(await sqlite(notesFile(app.home), 'SELECT title, completed FROM tasks'), [
    { title: 'water the plants', completed: 1 },
  ]);
});

test('a changed draft is asked about over the editor; "放弃并关闭" ends without saving it', async () => {
  const app = await start('exit-draft');
  try {
    await closeGuide(app);
    await click(app, '.add-task');
    await (await find(app, '.editor input.text-field')).sendKeys('not yet');
    // The editor covers the frame; the window manager's close asks the same.
    await app.window('close');
    await click(app, '.confirm-exit', '关闭应用');
    assert.equal(await text(app, '#close-draft-title'), '任务尚未保存');
    // The question lies over the editor, where the pointer would reach it.
    assert.equal(
      await app.driver.executeScript(
        'const r = document.querySelector("#close-draft-title").getBoundingClientRect();' +
          'return document.elementFromPoint(r.left + 2, r.top + 2).id',
      ),
      'close-draft-title',
    );
    await app.screenshot('unsaved-draft');
    assert.equal(await clickToEnd(app, '.confirm-delete', '放弃并关闭'), 0);
  } finally {
    await app.quit();
  }
  assert.deepEqual(await sqlite(notesFile(app.home), 'SELECT count(*) AS n FROM tasks'), [{ n: 0 }]);
});

test('a write that fails for good does not lock the exit: retry, or close without it, saving the rest', async () => {
  const app = await start('exit-failed-write');
  try {
    await closeGuide(app);
    await addTask(app, 'buy milk');
    await addTask(app, 'call home');
    // The tick of "call home" waits for the lock; meanwhile its row goes
    // behind the program's back, so the write can never succeed.
    const cli = spawn('sqlite3', [notesFile(app.home)], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    cli.stdout.on('data', (d) => (out += d));
    cli.stdin.write("BEGIN IMMEDIATE;\nSELECT 'locked';\n");
    await waitFor(() => out.includes('locked'), { what: 'the lock' });
    const rows = await app.driver.findElements(By.css('.task-list article'));
    assert.equal(await (await rows[0].findElement(By.css('.task-title'))).getAttribute('value'), 'call home');
    await (await rows[0].findElement(By.css('.task-check'))).click();
    await waitFor(() => app.driver.executeScript('return document.body.textContent.includes("正在保存…")'), {
      what: 'the queued write',
    });
    const ended = new Promise((resolve) => cli.on('exit', resolve));
    cli.stdin.end("DELETE FROM tasks WHERE title = 'call home';\nCOMMIT;\n.quit\n");
    await ended;
    await find(app, '.save-error');
    // Queued behind the stopped queue: it can still be saved.
    await (await rows[1].findElement(By.css('.task-check'))).click();

    await click(app, 'button.close');
    await click(app, '.confirm-exit', '关闭应用');
    assert.equal(await text(app, '#failed-exit-title'), '有修改无法保存');
    const description = await text(app, '#failed-exit-description');
    assert.match(description, /修改任务「call home」未能保存：任务不存在，修改未保存/);
    assert.match(description, /之后的 1 项修改仍会先保存/);
    assert.equal(await app.driver.executeScript('return document.activeElement.textContent.trim()'), '取消');
    await app.screenshot('failed-write');

    // The question closes for the retry and opens anew when it fails again.
    await app.driver.executeScript('document.querySelector("#failed-exit-title").dataset.before = "1"');
    await click(app, '.confirm-exit', '重试保存');
    await waitFor(() => present(app, '#failed-exit-title:not([data-before])'), {
      what: 'the question after a failed retry',
    });
    assert.equal(app.exitCode(), null, 'a failed retry keeps the program');
    assert.equal(await clickToEnd(app, '.confirm-delete', '放弃修改并关闭'), 0);
  } finally {
    await app.quit();
  }
  assert.deepEqual(await sqlite(notesFile(app.home), 'SELECT title, completed FROM tasks'), [
    { title: 'buy milk', completed: 1 },
  ]);
});

test('data management shows the counts, backs up with the same counts, clears, and the board is empty', async () => {
  const app = await start('data-management');
  try {
    await closeGuide(app);
    await addTask(app, 'plan the trip', ['book the train']);
    await addTask(app, 'call home');
    const before = await counts(notesFile(app.home));
    assert.equal(before.tasks, 2);
    assert.equal(before.subtasks, 1);

    await click(app, '.account-entry');
    await click(app, '[role="menuitem"]', '设置');
    await click(app, '.settings-tabs button', '数据管理');
    await click(app, '.local-clear-button', '清空本机空间');
    assert.equal(
      await text(app, '#local-clear-counts'),
      `将删除 ${before.tasks} 个任务、${before.subtasks} 个子任务和 ${before.history} 条历史记录。此操作无法撤销。`,
    );

    await click(app, '.local-clear-dialog:not(.update-dialog) .confirm-return', '先备份');
    const pathField = await find(app, '.local-backup-path input');
    await waitFor(async () => (await pathField.getAttribute('value')) !== '', { what: 'the backup path' });
    const backup = await pathField.getAttribute('value');
    assert.ok(backup.startsWith(join(dataFolder(app.home), 'backups', 'notes-')), backup);
    assert.deepEqual(await counts(backup), before);
    await app.screenshot('backup');

    await click(app, '.local-clear-dialog:not(.update-dialog) .confirm-delete', '确认清空');
    await waitFor(async () => !(await present(app, '.local-clear-dialog:not(.update-dialog)')), { what: 'the dialog to close' });
    assert.equal(await text(app, '.local-space [role="status"]'), '本机空间已清空。');
    await click(app, '.section-button', '今日');
    assert.equal(await present(app, '.task-list article'), false);
    await app.screenshot('cleared');
    await click(app, 'button.close');
    assert.equal(await clickToEnd(app, '.confirm-exit', '关闭应用'), 0);
  } finally {
    await app.quit();
  }
  assert.deepEqual(await counts(notesFile(app.home)), { tasks: 0, subtasks: 0, history: 0 });
});

test('a window-manager close while the clear dialog is open shows the exit confirmation above it', async () => {
  const app = await start('clear-dialog-exit');
  try {
    await closeGuide(app);
    await addTask(app, 'pack the bags');
    await click(app, '.account-entry');
    await click(app, '[role="menuitem"]', '设置');
    await click(app, '.settings-tabs button', '数据管理');
    await click(app, '.local-clear-button', '清空本机空间');
    await find(app, '.local-clear-dialog:not(.update-dialog)');
    await sh('wmctrl', ['-i', '-c', await app.xWindow()]);
    await find(app, '#exit-title');
    const topmost = (selector) =>
      app.driver.executeScript(
        'const e = document.querySelector(arguments[0]); const r = e.getBoundingClientRect();' +
          'return e.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2))',
        selector,
      );
    assert.equal(await topmost('.exit-dialog .confirm-exit'), true, 'the exit confirmation lies on top');
    await app.screenshot('exit-over-clear-dialog');
    await click(app, '.exit-dialog .confirm-cancel', '取消');
    await waitFor(async () => !(await present(app, '#exit-title')), { what: 'the confirmation to close' });
    assert.equal(await topmost('.local-clear-dialog:not(.update-dialog) .confirm-cancel'), true, 'the clear dialog is still usable');
    await click(app, '.local-clear-dialog:not(.update-dialog) .confirm-cancel', '取消');
    await click(app, 'button.close');
    assert.equal(await clickToEnd(app, '.confirm-exit', '关闭应用'), 0);
  } finally {
    await app.quit();
  }
  assert.equal((await counts(notesFile(app.home))).tasks, 1);
});
