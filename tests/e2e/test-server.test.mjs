// The page of the real window reaches the loopback test server across
// origins, with the request shapes of the program's account and sync
// clients: the preflights pass, the replies and error details are readable,
// and the Origin that WebKit sends is the program's own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { BLANK_PAGE, OWN_ORIGIN, launch } from './lib/harness.mjs';
import { startServerForBuild } from '../server/baseUrl.mjs';

let app;
let server;
const seen = [];
before(async () => {
  server = await startServerForBuild();
  server.http.on('request', (req) => seen.push([req.method, req.headers.origin]));
  app = await launch('test-server', { page: BLANK_PAGE });
});
after(async () => {
  await app?.quit();
  await server?.close();
});

test('account and sync requests from the page pass the server\'s cross-origin checks', async () => {
  const { id, access_token: token } = await (
    await fetch(`${server.url}/__test/accounts`, {
      method: 'POST',
      body: JSON.stringify({ username: 'e2e-user', password: 'correct horse' }),
    })
  ).json();
  const device = randomUUID();
  const result = await app.driver.executeAsyncScript(
    `const [base, token, device, done] = arguments;
     const call = (path, init) => fetch(base + path, init).then(
       async (r) => ({ status: r.status, body: await r.json() }),
       (e) => ({ error: String(e) }));
     const auth = { Authorization: 'Bearer ' + token };
     const json = { 'Content-Type': 'application/json' };
     (async () => done({
       me: await call('/v1/me', { headers: { ...json, ...auth } }),
       expired: await call('/v1/me', { headers: { ...json, Authorization: 'Bearer nope' } }),
       changes: await call('/v1/changes?after=0&limit=100', { headers: auth }),
       put: await call('/v1/history/snapshots/' + device, { method: 'PUT', headers: { ...json, ...auth },
         body: JSON.stringify({ base_revision: 0, days: [], tasks: [], subtasks: [], events: [] }) }),
     }))();`,
    server.url,
    token,
    device,
  );
  assert.deepEqual(result.me, { status: 200, body: { id, username: 'e2e-user' } });
  assert.equal(result.expired.status, 401);
  assert.equal(typeof result.expired.body.detail, 'string', 'error details are readable');
  assert.deepEqual(result.changes, { status: 200, body: { changes: [], cursor: 0 } });
  assert.deepEqual(result.put, { status: 200, body: { status: 'applied' } });

  const fromPage = seen.filter(([, origin]) => origin !== undefined);
  assert.ok(fromPage.some(([method]) => method === 'OPTIONS'), 'the page sent preflights');
  assert.deepEqual([...new Set(fromPage.map(([, origin]) => origin))], [OWN_ORIGIN]);
});
