import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { test } from 'node:test';
import { makeTask, push, withServer } from './testing.mjs';

test('pushes against the current revision are accepted; stale ones get 409 with the current task', async () => {
  await withServer({}, async (_server, api) => {
    const { access_token: token } = await api.signUp();
    const task = makeTask({}, 2);
    const first = await push(api, token, task.id, 0, task);
    assert.deepEqual([first.status, first.body], [200, { revision: 1, sequence: 1 }]);

    const edited = { ...task, title: '写月报' };
    assert.deepEqual((await push(api, token, task.id, 1, edited)).body, { revision: 2, sequence: 2 });

    const stale = await push(api, token, task.id, 1, { ...task, urgent: 1 });
    assert.equal(stale.status, 409);
    assert.deepEqual(stale.body, { detail: { status: 'conflict', revision: 2, task: edited } });

    const unknown = makeTask();
    const ahead = await push(api, token, unknown.id, 3, unknown);
    assert.equal(ahead.status, 409, 'a base above the current revision');
    assert.deepEqual(ahead.body.detail, { status: 'conflict', revision: 0, task: null });
  });
});

test('deletions leave a tombstone that a later push may bring back', async () => {
  await withServer({}, async (_server, api) => {
    const { access_token: token } = await api.signUp();
    const neverSeen = randomUUID();
    assert.deepEqual((await push(api, token, neverSeen, 0, null)).body, { revision: 1, sequence: 1 });

    const task = makeTask();
    await push(api, token, task.id, 0, task);
    await push(api, token, task.id, 1, null);
    const onTombstone = await push(api, token, task.id, 1, task);
    assert.deepEqual(onTombstone.body.detail, { status: 'conflict', revision: 2, task: null });
    assert.deepEqual((await push(api, token, task.id, 2, task)).body, { revision: 3, sequence: 4 });
  });
});

test('tasks that other devices could not apply are refused with the path of each fault', async () => {
  await withServer({}, async (_server, api) => {
    const { access_token: token } = await api.signUp();
    const task = makeTask({}, 2);
    const [first] = task.subtasks;
    const cases = [
      ['a member the schema adds for hand-over', { ...task, creation_subtasks: null }, [['extra_forbidden', 'creation_subtasks']]],
      ['a missing member', (({ category, ...rest }) => rest)(task), [['missing', 'category']]],
      ['category outside the board', { ...task, category: 'x' }, [['enum', 'category']]],
      ['a boolean mark', { ...task, important: true }, [['flag', 'important']]],
      ['a number as title', { ...task, title: 5 }, [['string_type', 'title']]],
      ['another id than the path', { ...task, id: randomUUID() }, [['task_id_mismatch', 'id']]],
      ['subtasks not a list', { ...task, subtasks: {} }, [['list_type', 'subtasks']]],
      ['a subtask of another task', { ...task, subtasks: [{ ...first, task_id: randomUUID() }] }, [['task_id_mismatch', 'subtasks', 0, 'task_id']]],
      ['a subtask twice', { ...task, subtasks: [first, first] }, [['duplicate', 'subtasks', 1, 'id']]],
      ['a subtask with an extra member', { ...task, subtasks: [{ ...first, note: '' }] }, [['extra_forbidden', 'subtasks', 0, 'note']]],
      ['a subtask that is not an object', { ...task, subtasks: ['x'] }, [['model_type', 'subtasks', 0]]],
    ];
    for (const [name, payload, expected] of cases) {
      const res = await push(api, token, task.id, 0, payload);
      assert.equal(res.status, 422, name);
      const got = res.body.detail.map((item) => [item.type, ...item.loc.slice(2)]);
      assert.deepEqual(got, expected, name);
    }
    const ids = [
      ['a task id in upper case', task.id.toUpperCase(), randomUUID(), 404],
      ['an operation id of another form', task.id, `{${randomUUID()}}`, 422],
    ];
    for (const [name, taskId, opId, status] of ids) {
      const res = await push(api, token, taskId, 0, { ...task, id: taskId }, opId);
      assert.equal(res.status, status, name);
    }
    // A 32-hex operation id of the sort-order triggers and a task without
    // sort orders (the fallback copy) both pass.
    const { sort_order, ...unordered } = task;
    const res = await push(api, token, task.id, 0, unordered, randomUUID().replaceAll('-', ''));
    assert.equal(res.status, 200);
  });
});

test('a server without sort orders answers with the ordering rejection the client recognises', async () => {
  await withServer({ legacyOrdering: true }, async (server, api) => {
    const { access_token: token, id } = await api.signUp();
    const task = makeTask({}, 2);
    const rejected = await push(api, token, task.id, 0, task);
    assert.equal(rejected.status, 422);
    assert.deepEqual(
      rejected.body.detail.map((item) => [item.type, item.loc]),
      [
        ['extra_forbidden', ['body', 'task', 'sort_order']],
        ['extra_forbidden', ['body', 'task', 'subtasks', 0, 'sort_order']],
        ['extra_forbidden', ['body', 'task', 'subtasks', 1, 'sort_order']],
      ],
    );
    const { sort_order, subtasks, ...rest } = task;
    const copy = { ...rest, subtasks: subtasks.map(({ sort_order: _, ...sub }) => sub) };
    assert.equal((await push(api, token, task.id, 0, copy)).status, 200);
    assert.deepEqual(server.state.snapshot(server.state.users.get(id)).tasks[task.id].task, copy);
  });
});

test('a repeated operation gets its first answer only while de-duplication is on and nothing else changed', async () => {
  for (const dedupOperations of [true, false]) {
    await withServer({ dedupOperations }, async (server, api) => {
      const { access_token: token, id } = await api.signUp();
      const task = makeTask();
      const op = randomUUID();
      await push(api, token, task.id, 0, task, op);
      const repeat = await push(api, token, task.id, 0, task, op);
      if (dedupOperations) assert.deepEqual([repeat.status, repeat.body], [200, { revision: 1, sequence: 1 }]);
      else assert.deepEqual([repeat.status, repeat.body.detail.revision], [409, 1]);

      // After a rebase the device resends the same id with a new base and task.
      const merged = { ...task, title: '合并后' };
      assert.deepEqual((await push(api, token, task.id, 1, merged, op)).body, { revision: 2, sequence: 2 });
      assert.equal(server.state.snapshot(server.state.users.get(id)).head, 2);
    });
  }
});

test('the change feed pages from a cursor; the cursor is the head or the page end by mode', async () => {
  for (const cursorMode of ['head', 'page']) {
    await withServer({ cursorMode }, async (_server, api) => {
      const { access_token: token } = await api.signUp();
      const ids = [];
      for (let i = 0; i < 250; i += 1) {
        const task = makeTask({ title: `t${i}` });
        ids.push(task.id);
        await push(api, token, task.id, 0, task);
      }
      const pages = [];
      for (const after of [0, 100, 200, 250]) {
        const res = await api.sync('GET', `/v1/changes?after=${after}&limit=100`, undefined, token);
        assert.equal(res.status, 200);
        pages.push(res.body);
      }
      assert.deepEqual(pages.map((page) => page.changes.length), [100, 100, 50, 0]);
      assert.deepEqual(pages[0].changes[0], { sequence: 1, task_id: ids[0], revision: 1, task: pages[0].changes[0].task });
      assert.deepEqual(pages[2].changes.at(-1).sequence, 250);
      const cursors = pages.map((page) => page.cursor);
      assert.deepEqual(cursors, cursorMode === 'head' ? [250, 250, 250, 250] : [100, 200, 250, 250]);
    });
  }
});

test('feed and push requests a correct sync client never sends are refused', async () => {
  await withServer({}, async (_server, api) => {
    const { access_token: token } = await api.signUp();
    const task = makeTask();
    const op = { operation_id: randomUUID(), base_revision: 0, task };
    const cases = [
      ['GET with a content type', () => api.account('GET', '/v1/changes?after=0&limit=100', undefined, token), 400],
      ['no after', () => api.sync('GET', '/v1/changes?limit=100', undefined, token), 422],
      ['negative after', () => api.sync('GET', '/v1/changes?after=-1&limit=100', undefined, token), 422],
      ['limit above 100', () => api.sync('GET', '/v1/changes?after=0&limit=101', undefined, token), 422],
      ['no token', () => api.sync('GET', '/v1/changes?after=0&limit=100'), 401],
      ['push without content type', () => api.call('POST', `/v1/tasks/${task.id}/operations`, { token, body: op }), 415],
      ['a fraction as base', () => api.sync('POST', `/v1/tasks/${task.id}/operations`, { ...op, base_revision: 0.5 }, token), 422],
      ['a text as base', () => api.sync('POST', `/v1/tasks/${task.id}/operations`, { ...op, base_revision: '0' }, token), 422],
      ['members out of order', () => api.sync('POST', `/v1/tasks/${task.id}/operations`, { task, operation_id: op.operation_id, base_revision: 0 }, token), 422],
    ];
    for (const [name, send, status] of cases) assert.equal((await send()).status, status, name);
  });
});
