import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { closeStartupDialogs } from './lib/app.mjs';
import { launch, makeHome, sleep } from './lib/harness.mjs';
test('probe', async () => {
  const home = makeHome();
  let app = await launch('probe-prepare', { home });
  await closeStartupDialogs(app);
  await app.window('destroy').catch(() => {});
  await app.waitForExit().catch(() => {});
  await app.quit();
  const file = join(home.env.XDG_DATA_HOME, 'local.tavlo.prototype', 'notes.db');
  const now = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";
  execFileSync('sqlite3', [file], { input: `BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999)
INSERT INTO tasks (id, title, body, created_at, updated_at, sort_order)
SELECT printf('%08x-0000-4000-8000-%012x', i, i), '任务 ' || i, '', ${now}, ${now}, i FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999)
INSERT INTO subtasks (id, task_id, title, created_at, sort_order)
SELECT printf('%08x-0001-4000-8000-%012x', i, k), printf('%08x-0000-4000-8000-%012x', i, i), '子任务 ' || k, ${now}, k
FROM n, (SELECT 0 AS k UNION ALL SELECT 1) WHERE i % 3 = 0;
COMMIT;` });
  app = await launch('probe', { home });
  await closeStartupDialogs(app);
  await app.driver.executeScript(`[...document.querySelectorAll('.section-button')].find(b => b.textContent.trim()==='任务池').click()`);
  await sleep(500);
  const state = () => app.driver.executeScript(`const l = document.querySelector('.task-list'); const r=[...document.querySelectorAll('.task-list .active-tasks > *')];
    return JSON.stringify({top: l.scrollTop, h: l.scrollHeight, ch: l.clientHeight, kids: r.map(e => e.tagName==='ARTICLE' ? e.querySelector('.task-title').value + ':' + e.offsetHeight : 'gap' + e.style.height)})`);
  console.log(await state());
  await app.driver.executeScript(`const l = document.querySelector('.task-list'); window.__log = []; l.addEventListener('scroll', () => window.__log.push(l.scrollTop + '/' + l.scrollHeight));`);
  for (const v of [205000, 207000, 207500, 208000, 208701, 'end']) {
    console.log(await app.driver.executeScript(`const l = document.querySelector('.task-list'); l.scrollTop = ${v === 'end' ? 'l.scrollHeight' : v}; return l.scrollTop`));
    await sleep(400);
    console.log(v, await state(), await app.driver.executeScript('const r = window.__log; window.__log = []; return r.join(" ")'));
  }
  for (let i = 0; i < 6; i++) {
    await app.driver.executeScript(`const rows = document.querySelectorAll('.task-list .active-tasks > article'); rows[rows.length - 1].scrollIntoView({ block: 'end' });`);
    await sleep(300);
    console.log('intoView', await state(), await app.driver.executeScript('const r = window.__log; window.__log = []; return r.join(" ")'));
  }
  await app.quit();
});
