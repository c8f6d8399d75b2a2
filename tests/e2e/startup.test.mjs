// The program's start and end: hidden until the page reports ready (or the
// delayed show), one instance, exit codes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BLANK_PAGE, entriesUnder, launch, makeHome, runProgram, sh, waitFor } from './lib/harness.mjs';

test('the application page runs under its policy and reports ready; destroying the window ends the program with 0', async () => {
  const app = await launch('startup-ready', { args: ['--some', 'arguments'] });
  try {
    // Only the page's own ready report can show the window this early.
    await waitFor(() => app.isViewable(), { timeout: 6000, what: 'the page to show the window' });
    assert.ok(Date.now() - app.launchedAt < 7000);
    assert.equal(await app.driver.executeScript('return document.title'), 'Norvel');
    assert.ok(await app.driver.executeScript('return document.querySelector("#app").children.length > 0'),
      'the application mounted');
    await app.screenshot('shown');

    // A later report shows it again and changes nothing.
    assert.deepEqual(await app.invoke('show_ready_window'), { ok: true, value: null });
    await app.invoke('plugin:window|destroy', { label: 'main' }).catch(() => {});
    assert.equal(await app.waitForExit(), 0);
  } finally {
    await app.quit();
  }
});

test('without a ready report the window shows by itself after 8 seconds', async () => {
  // No page at all, so nothing reports ready.
  const app = await launch('startup-delayed', { page: null });
  try {
    assert.equal(await app.isViewable(), false);
    await waitFor(() => app.isViewable(), { timeout: 12000, what: 'the delayed show' });
    const elapsed = Date.now() - app.launchedAt;
    assert.ok(elapsed >= 7000, `shown after ${elapsed} ms`);
  } finally {
    await app.quit();
  }
});

test('a hide after the ready report is not undone by the delayed show', async () => {
  const app = await launch('startup-hide-stays', { page: BLANK_PAGE });
  try {
    await app.call('show_ready_window');
    await app.window('hide');
    await waitFor(async () => !(await app.isViewable()), { what: 'the hide' });
    const left = 9500 - (Date.now() - app.launchedAt);
    if (left > 0) await new Promise((r) => setTimeout(r, left));
    assert.equal(await app.isViewable(), false);
  } finally {
    await app.quit();
  }
});

test('a second launch ends with 0 and brings the first window back', async () => {
  const app = await launch('startup-second', { page: BLANK_PAGE });
  try {
    await app.recordEvents(['reopen-requested']);
    assert.equal(await app.isViewable(), false);
    const second = await runProgram({ home: app.home, args: ['--whatever', 'x.txt'] });
    assert.equal(second.code, 0, second.stderr);
    assert.ok(second.ms < 5000, `second launch took ${second.ms} ms`);
    await waitFor(() => app.isViewable(), { what: 'the restore' });
    const [event] = await app.waitForEvents(1);
    assert.equal(event.event, 'reopen-requested');
    assert.equal(event.payload, null);
    await app.screenshot('restored');
  } finally {
    await app.quit();
  }
});

test('a failed start ends with 101 and a message on standard error', async (t) => {
  await t.test('no display', async () => {
    const result = await runProgram({ env: { DISPLAY: '' } });
    assert.equal(result.code, 101);
    assert.match(result.stderr, /^error while running Norvel: /);
  });
  await t.test('an instance folder that others may write to', async () => {
    const home = makeHome();
    const folder = join(home.env.XDG_RUNTIME_DIR, 'local.tavlo.prototype');
    const first = await runProgram({ home, env: { DISPLAY: '' } });
    assert.equal(first.code, 101);
    chmodSync(folder, 0o777);
    const result = await runProgram({ home });
    assert.equal(result.code, 101);
    assert.match(result.stderr, /^error while running Norvel: .*not a private folder/);
  });
});

test('the SQL bridge migrates notes.db on its first load and the program closes it before it ends', async () => {
  const app = await launch('startup-sql', { page: BLANK_PAGE });
  try {
    assert.equal(await app.call('plugin:sql|load', { db: 'sqlite:notes.db' }), 'sqlite:notes.db');
    const [row] = await app.call('plugin:sql|select', {
      db: 'sqlite:notes.db',
      query: 'SELECT count(*) AS n, max(version) AS v FROM _vela_migrations WHERE success = 1',
      values: [],
    });
    assert.deepEqual(row, { n: 15, v: 15 });
    await app.invoke('plugin:window|destroy', { label: 'main' }).catch(() => {});
    assert.equal(await app.waitForExit(), 0);
  } finally {
    await app.quit();
  }
  const file = join(app.home.env.XDG_DATA_HOME, 'local.tavlo.prototype', 'notes.db');
  const check = await sh('sqlite3', [file, 'BEGIN EXCLUSIVE; PRAGMA integrity_check; COMMIT;']);
  assert.equal(check.code, 0, check.stderr);
  assert.equal(check.stdout.trim(), 'ok');
  // The user's data is the user's alone.
  assert.equal((statSync(join(file, '..')).mode & 0o777).toString(8), '700');
  assert.equal((statSync(file).mode & 0o777).toString(8), '600');
});

/** The folder and every folder and file beneath it, links not followed, as "mode kind path". */
const modesUnder = (folder) => entriesUnder(folder).map(({ path, kind, mode }) => `${mode.toString(8)} ${kind} ${path}`);

const open = (entries) => entries.filter((entry) => !/^(700 folder|600 file) /.test(entry));

test('what the program and its web view keep in the data and cache folders is the user\'s alone from the first start, under a stock umask', async () => {
  // WebKit makes its files by the umask; a stock system's is 022.
  const umask = process.umask(0o022);
  let app;
  try {
    app = await launch('startup-private-storage');
  } finally {
    process.umask(umask);
  }
  const data = join(app.home.env.XDG_DATA_HOME, 'local.tavlo.prototype');
  const cache = join(app.home.env.XDG_CACHE_HOME, 'local.tavlo.prototype');
  try {
    await waitFor(() => app.isViewable(), { what: 'the page to show the window' });
    // The program's own umask stays as it was given: the installer it starts inherits it.
    assert.match(readFileSync(`/proc/${app.pid}/status`, 'utf8'), /^Umask:\s+0022$/m);
    // The page keeps its settings in the web view's storage, which WebKit's
    // own process writes.
    await waitFor(() => modesUnder(data).some((entry) => entry.endsWith('.localstorage')), {
      what: 'the web view\'s storage',
    });
    await app.invoke('plugin:window|destroy', { label: 'main' }).catch(() => {});
    assert.equal(await app.waitForExit(), 0);
  } finally {
    await app.quit();
  }
  const kept = [...modesUnder(data), ...modesUnder(cache)];
  assert.ok(kept.some((entry) => entry.includes('/webview/localstorage/')), kept.join('\n'));
  assert.ok(kept.some((entry) => entry.startsWith(`600 file ${cache}/webview/`)), kept.join('\n'));
  assert.deepEqual(open(kept), [], 'open to others');
});

test('a data folder that others may read is narrowed to its owner at start, and so are the web view\'s storage in it and the cache folder; the user\'s own files stay as they are', async () => {
  const home = makeHome();
  const folder = join(home.env.XDG_DATA_HOME, 'local.tavlo.prototype');
  const file = join(folder, 'notes.txt');
  mkdirSync(folder);
  writeFileSync(file, 'put here by the user');
  chmodSync(folder, 0o755);
  chmodSync(file, 0o644);
  // As an older version left the web view's storage and cache.
  const cache = join(home.env.XDG_CACHE_HOME, 'local.tavlo.prototype');
  const older = [
    join(folder, 'webview', 'localstorage', 'norvel_localhost_0.localstorage'),
    join(cache, 'webview', 'hsts-storage.sqlite'),
    join(cache, 'webview', 'WebKitCache', 'Version 17', 'Records', 'record'),
  ];
  for (const path of older) {
    mkdirSync(join(path, '..'), { recursive: true, mode: 0o755 });
    writeFileSync(path, '', { mode: 0o644 });
  }
  assert.ok(open(modesUnder(cache)).length > 0, 'the older cache is open to others');
  const app = await launch('startup-private-data', { home, page: BLANK_PAGE });
  try {
    assert.equal((statSync(folder).mode & 0o777).toString(8), '700');
    assert.equal((statSync(file).mode & 0o777).toString(8), '644');
    assert.deepEqual(open([...modesUnder(join(folder, 'webview')), ...modesUnder(cache)]), [], 'open to others');
  } finally {
    await app.quit();
  }
});
