// What the page may do: the grants of shell operations, the content
// security policy, navigation, events and storage.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { BLANK_PAGE, launch, waitFor, OWN_ORIGIN } from './lib/harness.mjs';

let app;
before(async () => {
  // The update feed points at a port where nothing listens.
  app = await launch('page', {
    page: BLANK_PAGE,
    env: { NORVEL_TEST_UPDATE_ENDPOINT: 'http://127.0.0.1:9/updates/{{target}}-{{arch}}/latest.json' },
  });
});
after(async () => {
  await app?.quit();
});

test('shell operations outside the grants are refused before they run', async () => {
  for (const name of [
    'plugin:window|show',
    'plugin:window|unminimize',
    'plugin:window|set_focus',
    'plugin:updater|download_and_install',
    'plugin:Window|outer_size',
    'plugin:window|outer_size ',
    'plugin:nope|anything',
  ]) {
    assert.deepEqual(await app.invoke(name, { label: 'main' }), { ok: false, error: `不允许调用 ${name}` });
  }
  // Checked once the program has answered a later command, so a show that
  // ran would have been handed to the X server already.
  await app.window('outer_size');
  assert.equal(await app.isViewable(), false, 'the refused show did nothing');
  // Granted operations run: the updater's check, in this program without an
  // update key, refuses before it asks the feed, and an id that was never
  // handed out cannot be released.
  assert.deepEqual(await app.invoke('plugin:updater|check', { timeout: 2000 }), {
    ok: false,
    error: 'this build has no update key; updates are off',
  });
  assert.deepEqual(await app.invoke('plugin:resources|close', { rid: 424242 }), { ok: false, error: '资源不存在' });
  // Own commands reach the command table; unknown ones get its answer.
  const unknown = await app.invoke('no_such_command', {});
  assert.equal(unknown.ok, false);
  assert.match(unknown.error, /no_such_command/);
});

test('events: listen, emit, emit_to, unlisten', async () => {
  const [anyId, mainId] = await app.recordEvents(['e2e-any', 'e2e-main'], { kind: 'Any' });
  await app.call('plugin:event|emit', { event: 'e2e-any', payload: { n: 1, text: '中文 ✓' } });
  await app.call('plugin:event|emit_to', { target: { kind: 'Window', label: 'main' }, event: 'e2e-main', payload: [1, 2] });
  const events = await app.waitForEvents(2);
  assert.deepEqual(
    events.map((e) => [e.event, e.id, e.payload]),
    [['e2e-any', anyId, { n: 1, text: '中文 ✓' }], ['e2e-main', mainId, [1, 2]]],
  );
  await app.call('plugin:event|unlisten', { event: 'e2e-any', eventId: anyId });
  await app.call('plugin:event|emit', { event: 'e2e-any', payload: 2 });
  await app.call('plugin:event|emit', { event: 'e2e-main', payload: 3 });
  const after = await app.waitForEvents(3);
  assert.deepEqual(after.slice(2).map((e) => e.event), ['e2e-main']);
});

test('replies reach the caller of postMessage as values: rows by type in column order, texts that look like JSON stay texts', async () => {
  const query =
    `SELECT 7 AS z, 2.5 AS a, '[1, 2]' AS m, '"quoted"' AS q, 'null' AS t, NULL AS n, x'00ff' AS b, '中文 ✓' AS c`;
  const seen = await app.driver.executeAsyncScript(
    `const [query, done] = arguments;
     const post = (cmd, args) => window.webkit.messageHandlers.norvel.postMessage({ cmd, args });
     (async () => {
       const url = await post('plugin:sql|load', { db: 'sqlite:notes.db' });
       const rows = await post('plugin:sql|select', { db: url, query, values: [] });
       const created = await post('plugin:sql|execute', { db: url, query: 'CREATE TEMP TABLE e2e_reply (x)' });
       const inserted = await post('plugin:sql|execute', { db: url, query: 'INSERT INTO e2e_reply VALUES ($1)', values: [1] });
       const emitted = await post('plugin:event|emit', { event: 'e2e-nobody-listens', payload: null });
       const closed = await post('plugin:sql|close', { db: url });
       const failed = await post('plugin:sql|select', { db: url, query: 'SELECT 1' }).then(
         (value) => ({ resolved: value }),
         (error) => ({ isError: error instanceof Error, message: error.message }));
       // lastInsertId after a statement that inserts nothing is whatever the
       // connection inserted last (the migrations' bookkeeping).
       const createdTypes = Array.isArray(created) ? [created[0], typeof created[1]] : created;
       return { url, rows, keys: Object.keys(rows[0]), createdTypes, inserted, emitted, closed, failed };
     })().then(done, (error) => done({ unexpected: String(error) }));`,
    query,
  );
  assert.deepEqual(seen, {
    url: 'sqlite:notes.db',
    rows: [{ z: 7, a: 2.5, m: '[1, 2]', q: '"quoted"', t: 'null', n: null, b: [0, 255], c: '中文 ✓' }],
    keys: ['z', 'a', 'm', 'q', 't', 'n', 'b', 'c'],
    createdTypes: [0, 'number'],
    inserted: [1, 1],
    emitted: null,
    closed: true,
    failed: { isError: true, message: 'database sqlite:notes.db is not loaded' },
  });
});

test('every asset, the fallback page included, carries the policy with the script hash', async () => {
  const served = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    Promise.all(['/index.html', '/', '/no/such/page', '/assets/index.js'].map(async (path) => {
      const response = await fetch(path);
      return [path, response.headers.get('content-type'), response.headers.get('content-security-policy')];
    })).then(done, (e) => done(String(e)));`);
  for (const [path, type, policy] of served) {
    assert.equal(type, path === '/assets/index.js' ? 'text/javascript' : 'text/html', path);
    assert.match(policy, /^default-src 'self'; connect-src 'self' \S+; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$/, path);
  }
});

test('the page cannot run an inline script without the hash, nor reach an origin connect-src does not list', async () => {
  const policy = await app.driver.executeAsyncScript(`
    fetch('/index.html').then((r) => arguments[0](r.headers.get('content-security-policy')));`);
  const server = new URL(/connect-src 'self' (\S+);/.exec(policy)[1]);
  assert.equal(server.hostname, '127.0.0.1', 'test builds use a loopback server');

  const listed = createServer((req, res) => {
    res.writeHead(200, { 'Access-Control-Allow-Origin': OWN_ORIGIN, 'Content-Type': 'text/plain' });
    res.end('listed');
  });
  const unlisted = createServer((req, res) => {
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*' });
    res.end('unlisted');
  });
  await new Promise((resolve) => listed.listen(Number(server.port), '127.0.0.1', resolve));
  await new Promise((resolve) => unlisted.listen(0, '127.0.0.1', resolve));
  try {
    const result = await app.driver.executeAsyncScript(`
      const [listedUrl, unlistedUrl, done] = arguments;
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const inline = document.createElement('script');
      inline.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(inline);
      const get = (url) => fetch(url).then((r) => r.text(), (e) => 'blocked: ' + e);
      Promise.all([get(listedUrl), get(unlistedUrl)]).then(([a, b]) => setTimeout(() =>
        done({ inlineRan: window.__inlineRan === true, listed: a, unlisted: b, violations }), 100));`,
      `${server.origin}/x`, `http://127.0.0.1:${unlisted.address().port}/x`);
    assert.equal(result.inlineRan, false);
    assert.equal(result.listed, 'listed');
    assert.match(result.unlisted, /^blocked: /);
    assert.ok(result.violations.some((d) => d.startsWith('script-src')), result.violations.join());
    assert.ok(result.violations.includes('connect-src'), result.violations.join());
  } finally {
    listed.close();
    unlisted.close();
  }
});

test('navigation stays on the program\'s own origin', async () => {
  await app.driver.executeScript('location.href = "https://example.invalid/page"');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await app.driver.executeScript('return location.href'), `${OWN_ORIGIN}${BLANK_PAGE}`);
  await app.driver.executeScript(`location.href = "${OWN_ORIGIN}${BLANK_PAGE}?again"`);
  // A script that meets the old page unloading is answered with NoSuchFrameError: ask again.
  await waitFor(
    () =>
      app.driver.executeScript('return location.search').then(
        (search) => search === '?again',
        (error) => {
          if (error.name === 'NoSuchFrameError') return false;
          throw error;
        },
      ),
    { what: 'an own navigation' },
  );
});

test('local storage survives a restart', async () => {
  await app.driver.executeScript('localStorage.setItem("e2e.kept", "一二三")');
  const home = app.home;
  await app.window('destroy').catch(() => {});
  assert.equal(await app.waitForExit(), 0);
  await app.quit();
  const previous = app.pid;
  app = await launch('page-restarted', { home, page: BLANK_PAGE });
  // The record of the first run went with it: the new program's own.
  assert.notEqual(app.pid, previous);
  assert.equal(app.exitCode(), null);
  assert.equal(await app.driver.executeScript('return localStorage.getItem("e2e.kept")'), '一二三');
});
