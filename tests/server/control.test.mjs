import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { once } from 'node:events';
import { test } from 'node:test';
import { builtServerBaseUrl } from './baseUrl.mjs';
import { client, makeTask, push, withServer } from './testing.mjs';

test('a checker reads the whole state of an account; a reset forgets everything', async () => {
  await withServer({}, async (_server, api) => {
    const { access_token: token, id } = await api.signUp('mei');
    const task = makeTask();
    const op = '0123456789abcdef0123456789abcdef';
    await push(api, token, task.id, 0, task, op);
    await api.sync('PUT', `/v1/history/snapshots/${task.id}`, { base_revision: 0, days: [], tasks: [], subtasks: [], events: [] }, token);

    for (const key of [id, 'mei']) {
      const state = (await api.control('GET', `state?account=${key}`)).body;
      assert.deepEqual(state.account, { id, username: 'mei', email: null });
      assert.equal(state.head, 1);
      assert.deepEqual(state.tasks, { [task.id]: { revision: 1, task } });
      assert.deepEqual(state.changes, [{ sequence: 1, task_id: task.id, revision: 1, task }]);
      assert.deepEqual(state.operations, [op]);
      assert.equal(state.history[task.id].revision, 1);
    }
    assert.equal((await api.control('GET', 'state?account=nobody')).status, 404);

    await api.control('POST', 'config', { cursorMode: 'page' });
    assert.equal((await api.control('POST', 'reset')).status, 204);
    assert.equal((await api.control('GET', `state?account=${id}`)).status, 404);
    assert.equal((await api.account('GET', '/v1/me', undefined, token)).status, 401);
    assert.equal((await api.control('GET', 'config')).body.cursorMode, 'head');
  });
});

test('switches change at run time and refuse unknown names and values', async () => {
  await withServer({}, async (_server, api) => {
    const set = await api.control('POST', 'config', { dedupOperations: false, legacyOrdering: true });
    assert.equal(set.status, 200);
    assert.equal(set.body.dedupOperations, false);
    for (const body of [{ cursorMode: 'tail' }, { dedup: true }, { retryAfterSeconds: -1 }, { allowedOrigins: '*' }]) {
      assert.equal((await api.control('POST', 'config', body)).status, 400, JSON.stringify(body));
    }
  });
});

test('revoking a token or every token of an account signs it out', async () => {
  await withServer({}, async (_server, api) => {
    const { access_token: first } = await api.signUp('ren');
    const second = (await api.account('POST', '/v1/login', { username: 'ren', password: 'correct horse' })).body.access_token;
    assert.deepEqual((await api.control('POST', 'revoke', { token: first })).body, { revoked: 1 });
    assert.equal((await api.account('GET', '/v1/me', undefined, first)).status, 401);
    assert.equal((await api.account('GET', '/v1/me', undefined, second)).status, 200);
    assert.deepEqual((await api.control('POST', 'revoke', { username: 'ren' })).body, { revoked: 1 });
    assert.equal((await api.account('GET', '/v1/me', undefined, second)).status, 401);
  });
});

test('tests start the server on the port the program was built for', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'norvel-server-'));
  const cases = [
    ['http://127.0.0.1:47999\n', 'http://127.0.0.1:47999'],
    ['https://norvel.invalid\n', /only http:\/\/127\.0\.0\.1/],
    ['http://127.0.0.1\n', /only http:\/\/127\.0\.0\.1/],
  ];
  for (const [text, expected] of cases) {
    writeFileSync(join(dir, 'server-base-url.txt'), text);
    if (typeof expected === 'string') assert.equal(builtServerBaseUrl(dir), expected);
    else assert.throws(() => builtServerBaseUrl(dir), expected);
  }
  assert.throws(() => builtServerBaseUrl(join(dir, 'missing')), /configure the build first/);

  writeFileSync(join(dir, 'server-base-url.txt'), 'http://127.0.0.1:0\n');
  assert.throws(() => builtServerBaseUrl(dir), /only http/, 'port 0 is no port the program can call');
});

test('the command line prints a ready line and serves on loopback', async () => {
  const child = spawn(process.execPath, [new URL('./main.mjs', import.meta.url).pathname, '--port', '0', '--cursor', 'page']);
  try {
    const [chunk] = await once(child.stdout, 'data');
    const found = /^ready (http:\/\/127\.0\.0\.1:\d+)\n$/.exec(chunk.toString());
    assert.ok(found, chunk.toString());
    const api = client(found[1]);
    assert.equal((await api.control('GET', 'config')).body.cursorMode, 'page');
  } finally {
    child.kill('SIGTERM');
    await once(child, 'exit');
  }
  const bad = spawn(process.execPath, [new URL('./main.mjs', import.meta.url).pathname, '--port', 'x']);
  const [code] = await once(bad, 'exit');
  assert.equal(code, 2);
});
