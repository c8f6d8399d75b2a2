// Measures the board in the real window (see bench-board.sh). The large
// notes.db holds 2,000 tasks with 4 subtasks each: 50 scheduled for today,
// 50 for tomorrow, the rest in the pool only.
//  - page start -> board drawn: the page's own "board-drawn" mark (the first
//    frame of the loaded board, today's list), in ms since the page's
//    navigation began; beside it, how long the two loading SELECTs take
//    through the SQL bridge on their own, each of them, and a round trip
//    that carries one row (what a call costs whatever its reply);
//  - a drag-reorder: a real pointer drag of the first task below the second,
//    from the pointer's release until the order update is written, the page
//    patched and laid out; and until the next frame;
//  - the pool, every task at once: from the click on "任务池" until laid out
//    and the next frame, and a drag-reorder there.
// Each figure is the median over several starts, printed beside the same
// measurement on a small board (20 tasks, all today).
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { closeStartupDialogs } from '../tests/e2e/lib/app.mjs';
import { launch, makeHome, sleep, waitFor } from '../tests/e2e/lib/harness.mjs';

const args = process.argv.slice(2);
const quick = args.includes('--quick');
const runsArg = args.indexOf('--runs');
const runs = runsArg >= 0 ? Number(args[runsArg + 1]) : quick ? 1 : 5;
const large = quick ? { tasks: 200, subtasks: 4, today: 20, tomorrow: 20 } : { tasks: 2000, subtasks: 4, today: 50, tomorrow: 50 };
const small = { tasks: 20, subtasks: 4, today: 20, tomorrow: 0 };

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
// after the other, each timed; and a round trip that carries almost nothing,
// the fixed cost of a call.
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
    const trivial = await select('SELECT 1 AS one');
    return { total: tasks + subtasks, tasks, subtasks, trivial };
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

const SWITCH_TO_POOL = `
  const done = arguments[0];
  const button = [...document.querySelectorAll('.section-button')].find((b) => b.textContent.trim() === '任务池');
  const started = performance.now();
  button.click();
  setTimeout(() => {
    document.querySelector('.task-list').getBoundingClientRect();
    const laidOut = performance.now() - started;
    requestAnimationFrame(() =>
      done({ laidOut, frame: performance.now() - started, rows: document.querySelectorAll('.task-list article').length }),
    );
  }, 0);`;

const firstTitles = (app) =>
  app.driver.executeScript(
    'return [...document.querySelectorAll(".task-list .active-tasks article .task-title")].slice(0, 2).map((i) => i.value)',
  );

/** Drags the first unfinished task of the list below the second; the timing, or null when it did not reorder. */
async function dragReorder(app) {
  const before = await firstTitles(app);
  await app.driver.executeScript(INSTALL_DRAG_TIMING);
  const handle = await app.driver.findElement({ css: '.task-list .active-tasks article .drag-handle' });
  const target = await app.driver.findElement({ css: '.task-list .active-tasks article:nth-child(2) .task-row' });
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

async function measureOnce(home, label, withPool) {
  const app = await launch(label, { home });
  try {
    const drawn = await waitFor(
      () => app.driver.executeScript('return performance.getEntriesByName("board-drawn")[0]?.startTime ?? null'),
      { timeout: 60000, interval: 20, what: 'the board to be drawn' },
    );
    const rows = await app.driver.executeScript('return document.querySelectorAll(".task-list article").length');
    await closeStartupDialogs(app);
    const loading = await app.driver.executeAsyncScript(TIME_LOADING);
    const drag = await dragReorder(app);
    let pool = null;
    let poolDrag = null;
    if (withPool) {
      pool = await app.driver.executeAsyncScript(SWITCH_TO_POOL);
      await sleep(500);
      poolDrag = await dragReorder(app);
    }
    return { drawn, rows, loading, drag, pool, poolDrag };
  } finally {
    await close(app);
  }
}

async function measure(size, name, withPool) {
  const { home, counts } = await preparedHome(size);
  const results = [];
  try {
    for (let run = 0; run < runs; run++) {
      const r = await measureOnce(home, `bench-board-${name}-${run}`, withPool);
      results.push(r);
      let line =
        `${name} board (${counts[0]} tasks, ${counts[1]} subtasks), run ${run + 1}: drawn ${ms(r.drawn)} after the ` +
        `page's start (${r.rows} rows; loading SELECTs alone ${ms(r.loading?.total)}); drag-reorder ` +
        (r.drag ? `laid out ${ms(r.drag.laidOut, 1)}, next frame ${ms(r.drag.frame)}` : 'did not reorder');
      if (r.pool) {
        line +=
          `; pool (${r.pool.rows} rows) laid out ${ms(r.pool.laidOut)}, next frame ${ms(r.pool.frame)}, drag-reorder there ` +
          (r.poolDrag ? `laid out ${ms(r.poolDrag.laidOut, 1)}, next frame ${ms(r.poolDrag.frame)}` : 'did not reorder');
      }
      console.log(line);
    }
  } finally {
    rmSync(home.dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
  const pick = (get) => median(results.map(get).filter((value) => Number.isFinite(value)));
  return {
    counts,
    drawn: pick((r) => r.drawn),
    loading: pick((r) => r.loading?.total),
    loadingTasks: pick((r) => r.loading?.tasks),
    loadingSubtasks: pick((r) => r.loading?.subtasks),
    trivial: pick((r) => r.loading?.trivial),
    dragLaidOut: pick((r) => r.drag?.laidOut),
    dragFrame: pick((r) => r.drag?.frame),
    poolLaidOut: pick((r) => r.pool?.laidOut),
    poolFrame: pick((r) => r.pool?.frame),
    poolDragLaidOut: pick((r) => r.poolDrag?.laidOut),
    poolDragFrame: pick((r) => r.poolDrag?.frame),
  };
}

const base = await measure(small, 'small', false);
const full = await measure(large, 'large', true);
const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? `${(a / b).toFixed(1)}×` : '-');
const tasks = full.counts[0];
console.log(`machine: ${cpus().length} × ${cpus()[0]?.model ?? 'cpu'}; medians of ${runs}`);
console.log(
  `page start -> board drawn (today, ${large.today} rows) with ${tasks} tasks: ${ms(full.drawn)} ` +
    `(small board ${ms(base.drawn)}, ${ratio(full.drawn, base.drawn)}; aim: under 500 ms); ` +
    `the loading SELECTs through the SQL bridge alone: ${ms(full.loading)}`,
);
console.log(
  `the loading SELECTs one after the other: tasks ${ms(full.loadingTasks, 1)}, subtasks ${ms(full.loadingSubtasks, 1)}; ` +
    `a round trip carrying one row ${ms(full.trivial, 1)} (the board itself sends the two at once)`,
);
console.log(
  `one drag-reorder in today's list, its writes and redraw (laid out): ${ms(full.dragLaidOut, 1)} ` +
    `(small board ${ms(base.dragLaidOut, 1)}, ${ratio(full.dragLaidOut, base.dragLaidOut)}; aim: under 50 ms)`,
);
console.log(
  `the pool with all ${tasks} tasks: drawn (laid out) ${ms(full.poolLaidOut)} after the click; ` +
    `one drag-reorder there ${ms(full.poolDragLaidOut, 1)}`,
);
console.log(
  `until the next frame: drag ${ms(full.dragFrame)} (small board ${ms(base.dragFrame)}), pool ${ms(full.poolFrame)}, ` +
    `pool drag ${ms(full.poolDragFrame)}; under Xvfb with software rendering frames also wait on the display`,
);
