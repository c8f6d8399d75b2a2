// The task board in the real window: a day planned with the editor, the
// list and the quadrants, dragging, the delete dialog, and everything found
// again after a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { closeStartupDialogs } from './lib/app.mjs';
import { launch, makeHome, waitFor } from './lib/harness.mjs';

const TODAY_TASKS = '.task-list .active-tasks article';

/** Nothing is waiting to be written. */
async function saved(app) {
  await waitFor(async () => !(await app.driver.executeScript('return !!document.querySelector(".save-status")')), {
    what: 'the saves',
  });
  const error = await app.driver.executeScript('return document.querySelector(".save-error")?.textContent ?? ""');
  assert.equal(error, '');
}

async function click(app, css, text) {
  const elements = await app.driver.findElements(By.css(css));
  for (const element of elements) {
    if (text === undefined || (await element.getText()).trim() === text) {
      await element.click();
      return;
    }
  }
  throw new Error(`nothing to click at ${css} ${text ?? ''}`);
}

const section = (app, label) => click(app, '.section-button', label);
const row = (app, title) =>
  app.driver.executeScript(
    `return [...document.querySelectorAll('.task-list article')].find((a) => a.querySelector('.task-title').value === arguments[0]) ?? null`,
    title,
  );
const rowTitles = (app, css = TODAY_TASKS) =>
  app.driver.executeScript(
    'return [...document.querySelectorAll(arguments[0])].map((a) => a.querySelector(".task-title").value)',
    css,
  );
const quadrantTitles = (app) =>
  app.driver.executeScript(
    'return [...document.querySelectorAll(".quadrant")].map((q) => [...q.querySelectorAll("article .task-title")].map((i) => i.value))',
  );

/** A screenshot once the page has drawn what it shows now. */
async function screenshot(app, label) {
  await app.driver.executeAsyncScript(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));',
  );
  await app.screenshot(label);
}

/** Composes a task in the editor of the current section and saves it. */
async function createTask(app, title, subtasks = [], shotLabel = null) {
  await click(app, 'button[aria-label="新增任务"]');
  const titleField = await app.driver.switchTo().activeElement();
  assert.equal(await titleField.getAttribute('placeholder'), '想要完成什么？');
  await titleField.sendKeys(title);
  if (subtasks.length > 0) {
    await click(app, '.editor button', '＋ 添加');
    for (const [index, subtask] of subtasks.entries()) {
      const field = await app.driver.switchTo().activeElement();
      await field.sendKeys(subtask, ...(index < subtasks.length - 1 ? [Key.ENTER] : []));
    }
  }
  if (shotLabel) await screenshot(app, shotLabel);
  await click(app, '.editor button', '保存');
  await waitFor(async () => (await app.driver.findElements(By.css('.editor'))).length === 0, { what: 'the editor to close' });
}

/** Drags with the real pointer from a task's handle to a point of another element. */
async function drag(app, handle, target, { y = 0 } = {}) {
  await app.driver
    .actions({ async: true })
    .move({ origin: handle })
    .press()
    .move({ origin: handle, y: 8, duration: 50 })
    .move({ origin: target, y, duration: 250 })
    .move({ origin: target, y, duration: 50 })
    .release()
    .perform();
}

async function handleOf(app, title) {
  const article = await row(app, title);
  assert.ok(article, `a row for ${title}`);
  return article.findElement(By.css('.drag-handle'));
}

test('a day planned on the board is found again after a restart', async () => {
  const home = makeHome();
  let app = await launch('board', { home });
  try {
    await closeStartupDialogs(app);

    // A task with two subtasks, composed in the pool, then scheduled for
    // tomorrow and for today from its row.
    await section(app, '任务池');
    await createTask(app, '准备周会', ['整理议题', '预订会议室'], 'editor');
    const planned = await row(app, '准备周会');
    assert.equal(await planned.findElement(By.css('.subtask-toggle')).getText(), '子任务 0 / 2');
    await planned.findElement(By.xpath('.//div[@class="quick-schedule"]/button[normalize-space()="明日"]')).click();
    await section(app, '明日');
    assert.deepEqual(await rowTitles(app), ['准备周会']);
    await section(app, '任务池');
    await (await row(app, '准备周会')).findElement(By.xpath('.//div[@class="quick-schedule"]/button[normalize-space()="今日"]')).click();
    await section(app, '明日');
    assert.deepEqual(await rowTitles(app), []);

    // Three more for today; each new task goes to the top.
    await section(app, '今日');
    for (const title of ['回复邮件', '整理桌面', '写日报']) await createTask(app, title);
    assert.deepEqual(await rowTitles(app), ['写日报', '整理桌面', '回复邮件', '准备周会']);

    // Important and urgent, from the row's marks.
    const marked = await row(app, '准备周会');
    await marked.findElement(By.css('.important-icon')).click();
    await marked.findElement(By.css('.urgent-icon')).click();
    assert.equal(await marked.findElement(By.css('.important-icon')).getAttribute('aria-pressed'), 'true');
    assert.equal(await marked.findElement(By.css('.urgent-icon')).getAttribute('aria-pressed'), 'true');
    await saved(app);
    await screenshot(app, 'list');

    // Quadrants: a drop into another quadrant takes that quadrant's marks.
    await click(app, 'button[aria-label="四象限视图"]');
    assert.deepEqual(await quadrantTitles(app), [['准备周会'], [], [], ['写日报', '整理桌面', '回复邮件']]);
    await drag(app, await handleOf(app, '写日报'), await app.driver.findElement(By.css('[data-task-quadrant="2"]')));
    await waitFor(async () => (await quadrantTitles(app))[2].length === 1, { what: 'the task in its new quadrant' });
    assert.deepEqual(await quadrantTitles(app), [['准备周会'], [], ['写日报'], ['整理桌面', '回复邮件']]);
    const moved = await row(app, '写日报');
    assert.equal(await moved.findElement(By.css('.urgent-icon')).getAttribute('aria-pressed'), 'true');
    assert.equal(await moved.findElement(By.css('.important-icon')).getAttribute('aria-pressed'), 'false');
    await saved(app);
    await screenshot(app, 'quadrants');

    // Back in the list: "回复邮件" dragged above "写日报".
    await click(app, 'button[aria-label="四象限视图"]');
    const target = await (await row(app, '写日报')).findElement(By.css('.task-row'));
    await drag(app, await handleOf(app, '回复邮件'), target, { y: -6 });
    await waitFor(async () => (await rowTitles(app))[0] === '回复邮件', { what: 'the new order' });
    assert.deepEqual(await rowTitles(app), ['回复邮件', '写日报', '整理桌面', '准备周会']);

    // Finished, with its subtasks.
    await (await row(app, '准备周会')).findElement(By.css('.task-check')).click();
    assert.deepEqual(await rowTitles(app, '#completed-task-list article'), ['准备周会']);

    // Deleted through the dialog: a task of today is offered back to the pool first.
    await (await row(app, '整理桌面')).findElement(By.css('.delete')).click();
    const dialog = await app.driver.findElement(By.css('.delete-dialog'));
    assert.equal(await dialog.getAttribute('role'), 'dialog');
    assert.equal(await dialog.findElement(By.css('h2')).getText(), '处理任务');
    assert.equal(await (await app.driver.switchTo().activeElement()).getText(), '取消');
    await dialog.findElement(By.css('input[value="delete"]')).click();
    await screenshot(app, 'delete-dialog');
    await dialog.findElement(By.css('.delete-confirm')).click();
    assert.deepEqual(await rowTitles(app), ['回复邮件', '写日报']);

    // End in the quadrant view, so the choice must survive the restart too.
    await click(app, 'button[aria-label="四象限视图"]');
    await saved(app);
    await app.window('destroy').catch(() => {});
    assert.equal(await app.waitForExit(), 0);
    await app.quit();

    app = await launch('board-restarted', { home });
    await closeStartupDialogs(app);
    assert.deepEqual(await quadrantTitles(app), [[], [], ['写日报'], ['回复邮件']]);
    assert.deepEqual(await rowTitles(app, '#completed-task-list article'), ['准备周会']);
    await click(app, 'button[aria-label="四象限视图"]');
    assert.deepEqual(await rowTitles(app), ['回复邮件', '写日报']);
    await section(app, '任务池');
    assert.deepEqual(await rowTitles(app, '.task-list article'), ['回复邮件', '写日报', '准备周会']);

    // What the database holds.
    const stored = await app.call('plugin:sql|select', {
      db: 'sqlite:notes.db',
      query:
        'SELECT t.title, t.important, t.urgent, t.completed, t.scheduled_date IS NOT NULL AS scheduled, ' +
        '(SELECT group_concat(s.title || ":" || s.completed, ",") FROM (SELECT * FROM subtasks WHERE task_id = t.id ORDER BY sort_order) s) AS subtasks ' +
        'FROM tasks t ORDER BY t.sort_order',
    });
    assert.deepEqual(stored, [
      { title: '回复邮件', important: 0, urgent: 0, completed: 0, scheduled: 1, subtasks: null },
      { title: '写日报', important: 0, urgent: 1, completed: 0, scheduled: 1, subtasks: null },
      { title: '准备周会', important: 1, urgent: 1, completed: 1, scheduled: 1, subtasks: '整理议题:1,预订会议室:1' },
    ]);
  } finally {
    await app.quit();
  }
});

// A pool of 2,000 tasks, every third with two subtasks (rows of two heights),
// written straight into the file the program made.
function seedPool(home, count) {
  const file = join(home.env.XDG_DATA_HOME, 'local.tavlo.prototype', 'notes.db');
  const now = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";
  execFileSync('sqlite3', [file], {
    input: `
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${count - 1})
INSERT INTO tasks (id, title, body, created_at, updated_at, sort_order)
SELECT printf('%08x-0000-4000-8000-%012x', i, i), '任务 ' || i, '', ${now}, ${now}, i FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${count - 1})
INSERT INTO subtasks (id, task_id, title, created_at, sort_order)
SELECT printf('%08x-0001-4000-8000-%012x', i, k), printf('%08x-0000-4000-8000-%012x', i, i), '子任务 ' || k, ${now}, k
FROM n, (SELECT 0 AS k UNION ALL SELECT 1) WHERE i % 3 = 0;
COMMIT;
`,
  });
}

const POOL_ROWS = '.task-list .active-tasks > article';
const drawnPoolTitles = (app) =>
  app.driver.executeScript(
    `return [...document.querySelectorAll('${POOL_ROWS}')].map((a) => a.querySelector('.task-title').value)`,
  );

/**
 * Scrolls the board's list to one end until the row of `title` is drawn
 * and seen there: a jump close to the end, then row by row as a reader
 * would. Each step looks at the rows only once the page has drawn it. Only a
 * list that went far back, still settling after a start, is jumped again:
 * near the end, the heights learned from the rows drawn there keep the row at
 * the top of the view in its place, which can undo the same jump every time.
 */
async function scrollListTo(app, end, title) {
  let steps = 0;
  await waitFor(
    () =>
      app.driver.executeAsyncScript(
        `const [end, title, jumpAway, done] = arguments;
         const list = document.querySelector('.task-list');
         const rows = () => [...document.querySelectorAll('${POOL_ROWS}')];
         const away = end === 'end' ? list.scrollHeight - list.clientHeight - list.scrollTop : list.scrollTop;
         if (away > jumpAway * list.clientHeight) list.scrollTop = end === 'end' ? list.scrollHeight : 0;
         else rows().at(end === 'end' ? -1 : 0).scrollIntoView({ block: end === 'end' ? 'end' : 'start' });
         const seen = (row) => {
           const box = row.getBoundingClientRect();
           const view = list.getBoundingClientRect();
           return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
         };
         requestAnimationFrame(() =>
           requestAnimationFrame(() =>
             done(rows().some((a) => a.querySelector('.task-title').value === title && seen(a))),
           ),
         );`,
        end,
        title,
        steps++ === 0 ? 2 : 20,
      ),
    { what: `the list scrolled to its ${end}` },
  );
}

test('a task dragged from the end of a pool of 2,000 tasks to its top keeps its place after a restart', async () => {
  const home = makeHome();
  let app = await launch('board-large-prepare', { home });
  await closeStartupDialogs(app);
  await app.window('destroy').catch(() => {});
  await app.waitForExit().catch(() => {});
  await app.quit();
  seedPool(home, 2000);

  app = await launch('board-large', { home });
  try {
    await closeStartupDialogs(app);
    await section(app, '任务池');
    await waitFor(async () => (await drawnPoolTitles(app))[0] === '任务 0', { what: 'the pool' });
    // Only what can be seen, and a margin, is drawn.
    assert.ok((await drawnPoolTitles(app)).length < 100);

    // Where the first task's line stands with the list at its top.
    const top = await app.driver.executeScript(
      `const line = document.querySelector('${POOL_ROWS} .task-row').getBoundingClientRect();
       return { x: Math.round(line.left + line.width / 2), y: Math.round(line.top + 6) }`,
    );

    await scrollListTo(app, 'end', '任务 1999');
    await screenshot(app, 'large-pool-end');
    const from = await app.driver.executeScript(
      `const handle = [...document.querySelectorAll('${POOL_ROWS}')].at(-1).querySelector('.drag-handle').getBoundingClientRect();
       return { x: Math.round(handle.left + handle.width / 2), y: Math.round(handle.top + handle.height / 2) }`,
    );
    // While the pointer holds the task, the list goes back to its top, as a
    // wheel would take it; then the task is dropped on the upper half of the
    // first task's line. Each step waits for the page to show the last one.
    await app.driver.executeScript(`
      window.__indicator = null;
      addEventListener('pointerup', () => {
        const target = document.querySelector('.task.drop-target');
        window.__indicator = target && [target.querySelector('.task-title').value, target.dataset.dropSide];
      }, { capture: true, once: true });
`);
    await app.driver
      .actions({ async: true })
      .move({ x: from.x, y: from.y })
      .press()
      .move({ x: from.x, y: from.y - 8, duration: 50 })
      .perform();
    await waitFor(() => app.driver.executeScript(`return document.querySelector('[data-drag-cursor]') !== null`), {
      what: 'the drag to begin',
    });
    await app.driver.executeScript(`document.querySelector('.task-list').scrollTop = 0`);
    await waitFor(async () => (await drawnPoolTitles(app))[0] === '任务 0', { what: 'the list back at its top' });
    await app.driver
      .actions({ async: true })
      .move({ x: top.x, y: top.y + 4, duration: 250 })
      .move({ x: top.x, y: top.y, duration: 50 })
      .perform();
    await waitFor(
      () =>
        app.driver.executeScript(
          `const target = document.querySelector('.task.drop-target');
           return target?.querySelector('.task-title').value === '任务 0' && target.dataset.dropSide === 'before'`,
        ),
      { what: 'the drop place on the first task' },
    );
    await app.driver.actions({ async: true }).release().perform();
    assert.deepEqual(await app.driver.executeScript('return window.__indicator'), ['任务 0', 'before']);
    await waitFor(async () => (await drawnPoolTitles(app))[0] === '任务 1999', { what: 'the new order' });
    assert.deepEqual((await drawnPoolTitles(app)).slice(0, 3), ['任务 1999', '任务 0', '任务 1']);
    await saved(app);
    await app.window('destroy').catch(() => {});
    assert.equal(await app.waitForExit(), 0);
    await app.quit();

    app = await launch('board-large-restarted', { home });
    await closeStartupDialogs(app);
    await section(app, '任务池');
    await waitFor(async () => (await drawnPoolTitles(app)).length > 0, { what: 'the pool' });
    assert.deepEqual((await drawnPoolTitles(app)).slice(0, 3), ['任务 1999', '任务 0', '任务 1']);
    await scrollListTo(app, 'end', '任务 1998');
    assert.equal((await drawnPoolTitles(app)).at(-1), '任务 1998');
    const stored = await app.call('plugin:sql|select', {
      db: 'sqlite:notes.db',
      query: 'SELECT title FROM tasks ORDER BY sort_order LIMIT 2',
    });
    assert.deepEqual(stored, [{ title: '任务 1999' }, { title: '任务 0' }]);
  } finally {
    await app.quit();
  }
});
