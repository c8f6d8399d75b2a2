import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { test } from 'node:test';
import { makeTask, push, withServer } from './testing.mjs';

const arm = (api, fault) => api.control('POST', 'faults', fault);
const headOf = (server, id) => server.state.snapshot(server.state.users.get(id)).head;

test('faults on a push: what the client sees and whether the write was committed', async () => {
  const cases = [
    // kind, extra, status seen (null: no reply at all), body text check, committed
    ['status', {}, 500, (res) => typeof res.body.detail === 'string', false],
    ['status', { status: 503, detail: '维护中' }, 503, (res) => res.body.detail === '维护中', false],
    ['empty', {}, 200, (res) => res.text === '', true],
    ['non-json', { body: '{"revision":' }, 200, (res) => res.body === undefined, true],
    ['drop-after-commit', {}, null, () => true, true],
    ['delay', { delayMs: 50 }, 200, (res) => res.body.revision === 1, true],
  ];
  for (const [kind, extra, status, check, committed] of cases) {
    await withServer({}, async (server, api) => {
      const { access_token: token, id } = await api.signUp();
      assert.equal((await arm(api, { kind, path: '/v1/tasks/', method: 'POST', ...extra })).status, 201);
      const task = makeTask();
      let res = null;
      try {
        res = await push(api, token, task.id, 0, task);
      } catch (error) {
        assert.equal(status, null, `${kind}: ${error}`);
      }
      if (status !== null) {
        assert.equal(res.status, status, kind);
        assert.ok(check(res), kind);
      }
      assert.equal(headOf(server, id), committed ? 1 : 0, kind);
      const report = (await api.control('GET', 'faults')).body;
      assert.equal(report.injected[kind], 1, kind);
      assert.deepEqual(report.pending, [], kind);
    });
  }
});

test('a lost reply converges on a retry: the first answer with de-duplication, a 409 with the own task without', async () => {
  for (const dedupOperations of [true, false]) {
    await withServer({ dedupOperations }, async (_server, api) => {
      const { access_token: token } = await api.signUp();
      await arm(api, { kind: 'drop-after-commit', path: '/v1/tasks/' });
      const task = makeTask();
      const op = randomUUID();
      await assert.rejects(push(api, token, task.id, 0, task, op));
      const retry = await push(api, token, task.id, 0, task, op);
      if (dedupOperations) assert.deepEqual([retry.status, retry.body], [200, { revision: 1, sequence: 1 }]);
      else assert.deepEqual([retry.status, retry.body.detail], [409, { status: 'conflict', revision: 1, task }]);
    });
  }
});

test('a third writer makes the push stale; its version is valid, in the feed, and in the 409', async () => {
  await withServer({}, async (_server, api) => {
    const { access_token: token } = await api.signUp();
    const task = makeTask({ body: '原文' }, 1);
    await push(api, token, task.id, 0, task);
    await arm(api, { kind: 'third-writer', path: `/v1/tasks/${task.id}/` });
    const res = await push(api, token, task.id, 1, { ...task, title: '本机改动' });
    assert.equal(res.status, 409);
    const foreign = res.body.detail.task;
    assert.deepEqual(res.body.detail.revision, 2);
    assert.equal(foreign.title, task.title);
    assert.notEqual(foreign.body, task.body);
    const feed = await api.sync('GET', '/v1/changes?after=1&limit=100', undefined, token);
    assert.deepEqual(feed.body.changes, [{ sequence: 2, task_id: task.id, revision: 2, task: foreign }]);
    // The foreign version passes the same checks as a push.
    assert.equal((await push(api, token, task.id, 2, foreign)).status, 200);

    // A third writer may also delete, or write a given patch.
    await arm(api, { kind: 'third-writer', path: '/v1/tasks/', task: null });
    assert.deepEqual((await push(api, token, task.id, 3, task)).body.detail, { status: 'conflict', revision: 4, task: null });
    await arm(api, { kind: 'third-writer', path: '/v1/tasks/', task: { nonsense: true } });
    assert.equal((await push(api, token, task.id, 4, task)).status, 500, 'an invalid foreign task is never stored');
  });
});

test('a third writer on a server without sort orders stores none, even from a pushed task that has them', async () => {
  await withServer({ legacyOrdering: true }, async (_server, api) => {
    const { access_token: token } = await api.signUp();
    const task = makeTask({}, 2);
    await arm(api, { kind: 'third-writer', path: `/v1/tasks/${task.id}/`, patch: { title: '另一台设备' } });
    // The push itself is refused for its sort orders; the third writer wrote first.
    assert.equal((await push(api, token, task.id, 0, task)).status, 422);
    const feed = await api.sync('GET', '/v1/changes?after=0&limit=100', undefined, token);
    const foreign = feed.body.changes[0].task;
    assert.equal(foreign.title, '另一台设备');
    assert.ok(!('sort_order' in foreign) && foreign.subtasks.every((subtask) => !('sort_order' in subtask)));
  });
});

test('a repeated page overlaps the previous one; skip and times choose which requests fail', async () => {
  await withServer({}, async (_server, api) => {
    const { access_token: token } = await api.signUp();
    for (let i = 0; i < 5; i += 1) {
      const task = makeTask();
      await push(api, token, task.id, 0, task);
    }
    await arm(api, { kind: 'repeat-changes', path: '/v1/changes', overlap: 2 });
    const page = (await api.sync('GET', '/v1/changes?after=3&limit=100', undefined, token)).body;
    assert.deepEqual(page.changes.map((c) => c.sequence), [2, 3, 4, 5]);
    assert.equal(page.cursor, 5);

    await arm(api, { kind: 'status', path: '/v1/changes', skip: 1, times: 2 });
    const statuses = [];
    for (let i = 0; i < 4; i += 1) {
      statuses.push((await api.sync('GET', '/v1/changes?after=0&limit=100', undefined, token)).status);
    }
    assert.deepEqual(statuses, [200, 500, 500, 200]);
    assert.equal((await api.control('GET', 'faults')).body.injected.status, 2);
  });
});

test('faults that cannot work are refused when armed', async () => {
  await withServer({}, async (_server, api) => {
    for (const fault of [{ kind: 'explode', path: '/v1/me' }, { kind: 'status' }, { kind: 'status', path: '/__test/' }, { kind: 'delay', path: '/v1/me', delayMs: -1 }, { kind: 'third-writer', path: '/v1/changes' }]) {
      assert.equal((await arm(api, fault)).status, 400, JSON.stringify(fault));
    }
  });
});

test('a reply fault waits for a request that succeeds', async () => {
  await withServer({}, async (server, api) => {
    const { access_token: token, id } = await api.signUp();
    const task = makeTask();
    await push(api, token, task.id, 0, task);
    await arm(api, { kind: 'drop-after-commit', path: '/v1/tasks/' });
    assert.equal((await push(api, token, task.id, 0, task)).status, 409, 'a stale push is answered');
    assert.equal((await api.control('GET', 'faults')).body.injected['drop-after-commit'], 0);
    await assert.rejects(push(api, token, task.id, 1, { ...task, title: '新' }));
    assert.equal(headOf(server, id), 2);
    const report = (await api.control('GET', 'faults')).body;
    assert.deepEqual([report.injected['drop-after-commit'], report.pending.length], [1, 0]);
  });
});
