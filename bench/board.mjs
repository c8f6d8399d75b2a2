// Measures the board in the real window (see bench-board.sh) on boards of
// 200, 2,000 and 20,000 tasks with 4 subtasks each: 50 scheduled for today,
// 50 for tomorrow, the rest in the pool only, so today's list and its
// quadrants hold the same tasks on every board while the pool grows.
//  - page start -> board drawn: the page's own "board-drawn" mark (the first
//    frame of the loaded board, today's list), in ms since the page's
//    navigation began; beside it, how long the two loading SELECTs take
//    through the SQL bridge on their own;
//  - a drag-reorder in today's list: a real pointer drag of the first task
//    below the second, from the pointer's release until the order update is
//    written, the page patched and laid out;
//  - the quadrants: from the click on the view switch until laid out;
//  - the pool: from the click on "任务池" until laid out, and a drag-reorder
//    there.
// Each figure is the median over several starts, printed with its ratio to
// the 200-task board measured in the same run, so that how cost grows with
// the number of tasks shows.
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { closeStartupDialogs } from '../tests/e2e/lib/app.mjs';
import { launch, makeHome, sleep, waitFor } from '../tests/e2e/lib/harness.mjs';

const args = process.argv.slice(2);
const quick = args.includes('--quick');
const runsArg = args.indexOf('--runs');
const runs = runsArg >= 0 ? Number(args[runsArg + 1]) : quick ? 1 : 3;
const sizes = quick ? [200, 2000] : [200, 2000, 20000];
const board = (tasks) => ({ tasks, subtasks: 4, today: 50, tomorrow: 50 });

const median = (values) => {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const ms = (value, digits = 0) => (Number.isFinite(value) ? `${value.toFixed(digits)} ms` : '-');

async function close(app) {
  await app.window('destroy').catch(() => {});
  await app.waitForExit(15000).catch(() => {});
  await app.quit();
}

// Tasks and subtasks written straight into the tables (the sqlite3 tool and
// the program share the time zone, so "today" is the same day for both).
function seedSql({ tasks, subtasks, today, tomorrow }) {
  const now = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";
  return `
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${tasks - 1})
INSERT INTO tasks (id, title, body, scheduled_date, important, urgent, created_at, updated_at, sort_order)
SELECT printf('%08x-0000-4000-8000-%012x', i, i), '任务 ' || i, '第 ' || i || ' 个任务的说明',
       CASE WHEN i < ${today} THEN date('now', 'localtime')
            WHEN i < ${today + tomorrow} THEN date('now', 'localtime', '+1 day') END,
       i % 2, (i / 2) % 2, ${now}, ${now}, i FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${tasks * subtasks - 1})
INSERT INTO subtasks (id, task_id, title, created_at, sort_order)
SELECT printf('%08x-0001-4000-8000-%012x', i / ${subtasks}, i),
       printf('%08x-0000-4000-8000-%012x', i / ${subtasks}, i / ${subtasks}),
       '子任务 ' || i, ${now}, i % ${subtasks} FROM n;
COMMIT;
`;
}

/** A home whose notes.db the program made and migrated, then filled. */
async function preparedHome(size) {
  const home = makeHome();
  const app = await launch('bench-board-prepare', { home });
  // Seen once here, the welcome guide of a first start stays away later.
  await closeStartupDialogs(app);
  await close(app);
  const file = join(home.env.XDG_DATA_HOME, 'local.tavlo.prototype', 'notes.db');
  execFileSync('sqlite3', [file], { input: seedSql(size) });
  const counts = execFileSync('sqlite3', [file, 'SELECT count(*) FROM tasks; SELECT count(*) FROM subtasks;'], {
    encoding: 'utf8',
  });
  return { home, counts: counts.trim().split('\n').map(Number) };
}

// The statements the board loads with, run again through the bridge one
// after the other, each timed.
const TIME_LOADING = `
  const done = arguments[0];
  const select = async (query) => {
    const started = performance.now();
    await window.webkit.messageHandlers.norvel.postMessage({ cmd: 'plugin:sql|select', args: { db: 'sqlite:notes.db', query } });
    return performance.now() - started;
  };
  (async () => {
    const tasks = await select('SELECT * FROM tasks ORDER BY sort_order, created_at DESC, id');
    const subtasks = await select('SELECT * FROM subtasks ORDER BY task_id, sort_order, created_at, id');
    return tasks + subtasks;
  })().then(done, () => done(null));`;

// From the next pointer release: the order written (the save status shown
// and gone again), then a forced layout, then the next frame.
const INSTALL_DRAG_TIMING = `
  window.__dragTiming = new Promise((resolve) => {
    let released = null;
    let sawSaving = false;
    addEventListener('pointerup', () => (released = performance.now()), { capture: true, once: true });
    const list = document.querySelector('.task-list');
    const observer = new MutationObserver(() => {
      if (released === null) return;
      if (document.querySelector('.save-status')) sawSaving = true;
      else if (sawSaving) {
        observer.disconnect();
        list.getBoundingClientRect();
        const laidOut = performance.now() - released;
        requestAnimationFrame(() => resolve({ laidOut, frame: performance.now() - released }));
      }
    });
    observer.observe(list, { subtree: true, childList: true, characterData: true });
    setTimeout(() => resolve(null), 20000);
  });`;

// A click on a button, then the page patched (a task after the click's
// microtasks) and laid out, then the next frame; and how many rows it draws.
const TIME_CLICK = `
  const [selector, text, done] = arguments;
  const button = [...document.querySelectorAll(selector)].find((b) => text === null || b.textContent.trim() === text);
  const started = performance.now();
  button.click();
  setTimeout(() => {
    document.querySelector('.task-list').getBoundingClientRect();
    const laidOut = performance.now() - started;
    requestAnimationFrame(() =>
      done({ laidOut, frame: performance.now() - started, rows: document.querySelectorAll('.task-list article').length }),
    );
  }, 0);`;

const clickTimed = (app, selector, text = null) => app.driver.executeAsyncScript(TIME_CLICK, selector, text);

const ACTIVE_ROWS = '.task-list .active-tasks > article';
const firstTitles = (app) =>
  app.driver.executeScript(
    `return [...document.querySelectorAll('${ACTIVE_ROWS} .task-title')].slice(0, 2).map((i) => i.value)`,
  );

/** Drags the first unfinished task of the list below the second; the timing, or null when it did not reorder. */
async function dragReorder(app) {
  const before = await firstTitles(app);
  await app.driver.executeScript(INSTALL_DRAG_TIMING);
  const rows = await app.driver.findElements({ css: ACTIVE_ROWS });
  const handle = await rows[0].findElement({ css: '.drag-handle' });
  const target = await rows[1].findElement({ css: '.task-row' });
  await app.driver
    .actions({ async: true })
    .move({ origin: handle })
    .press()
    .move({ origin: handle, y: 8, duration: 30 })
    .move({ origin: target, y: 6, duration: 120 })
    .release()
    .perform();
  // Nothing is asked of the driver until the page has measured: a driver
  // command in progress holds the page's frames back.
  await sleep(2500);
  const timing = await app.driver.executeAsyncScript('window.__dragTiming.then(arguments[0])');
  const after = await firstTitles(app);
  return after[0] === before[1] && after[1] === before[0] ? timing : null;
}

async function measureOnce(home, label) {
  const app = await launch(label, { home });
  try {
    const drawn = await waitFor(
      () => app.driver.executeScript('return performance.getEntriesByName("board-drawn")[0]?.startTime ?? null'),
      { timeout: 120000, interval: 20, what: 'the board to be drawn' },
    );
    const rows = await app.driver.executeScript('return document.querySelectorAll(".task-list article").length');
    await closeStartupDialogs(app);
    const loading = await app.driver.executeAsyncScript(TIME_LOADING);
    const drag = await dragReorder(app);
    const quadrants = await clickTimed(app, 'button[aria-label="四象限视图"]');
    await sleep(300);
    // Back to the list: the choice is stored and would outlive this start.
    await clickTimed(app, 'button[aria-label="四象限视图"]');
    await sleep(300);
    const pool = await clickTimed(app, '.section-button', '任务池');
    await sleep(500);
    const poolDrag = await dragReorder(app);
    return { drawn, rows, loading, drag, quadrants, pool, poolDrag };
  } finally {
    await close(app);
  }
}

async function measure(tasks) {
  const { home, counts } = await preparedHome(board(tasks));
  const results = [];
  try {
    for (let run = 0; run < runs; run++) {
      const r = await measureOnce(home, `bench-board-${tasks}-${run}`);
      results.push(r);
      console.log(
        `${counts[0]} tasks (${counts[1]} subtasks), run ${run + 1}: drawn ${ms(r.drawn)} after the page's start ` +
          `(${r.rows} rows drawn; loading SELECTs alone ${ms(r.loading)}); today's drag ` +
          (r.drag ? ms(r.drag.laidOut, 1) : 'did not reorder') +
          `; quadrants ${ms(r.quadrants?.laidOut, 1)} (${r.quadrants?.rows} rows drawn)` +
          `; pool ${ms(r.pool?.laidOut, 1)}, next frame ${ms(r.pool?.frame)} (${r.pool?.rows} rows drawn)` +
          `; pool drag ` +
          (r.poolDrag ? `${ms(r.poolDrag.laidOut, 1)}, next frame ${ms(r.poolDrag.frame)}` : 'did not reorder'),
      );
    }
  } finally {
    rmSync(home.dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
  const pick = (get) => median(results.map(get).filter((value) => Number.isFinite(value)));
  return {
    tasks: counts[0],
    drawn: pick((r) => r.drawn),
    loading: pick((r) => r.loading),
    drag: pick((r) => r.drag?.laidOut),
    quadrants: pick((r) => r.quadrants?.laidOut),
    pool: pick((r) => r.pool?.laidOut),
    poolFrame: pick((r) => r.pool?.frame),
    poolDrag: pick((r) => r.poolDrag?.laidOut),
    poolDragFrame: pick((r) => r.poolDrag?.frame),
  };
}

const boards = [];
for (const tasks of sizes) boards.push(await measure(tasks));

const base = boards[0];
const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? `${(a / b).toFixed(2)}×` : '-');
const row = (label, key, digits = 1, aim = '') =>
  console.log(
    `${label}: ` +
      boards.map((b) => `${b.tasks} tasks ${ms(b[key], digits)} (${ratio(b[key], base[key])})`).join(', ') +
      aim,
  );
console.log(`machine: ${cpus().length} × ${cpus()[0]?.model ?? 'cpu'}; medians of ${runs}; ratios to the ${base.tasks}-task board`);
row('page start -> board drawn (today, 50 tasks)', 'drawn', 0);
row('  of which the loading SELECTs through the SQL bridge alone', 'loading', 0);
row("one drag-reorder in today's list, written and laid out", 'drag');
row('the quadrants of today, laid out after the click', 'quadrants');
row('the pool, laid out after the click', 'pool', 1, sizes.includes(2000) ? '; aim for 2000 tasks: under 300 ms' : '');
row('one drag-reorder in the pool, written and laid out', 'poolDrag', 1, '; aim for 2000 tasks: under 50 ms');
row('until the next frame: the pool', 'poolFrame', 0);
row('until the next frame: a drag in the pool', 'poolDragFrame', 0);
console.log('under Xvfb with software rendering, frames also wait on the display');
