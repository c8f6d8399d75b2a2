import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { test } from 'node:test';
import { canonicalChecksum } from './canonical.mjs';
import { withServer } from './testing.mjs';

const snapshot = (title) => ({
  days: [{ local_date: '2026-12-13', status: 'open', last_observed_at: '2026-12-13T01:00:00.000Z', finalized_at: null }],
  tasks: [{ local_date: '2026-12-13', task_id: randomUUID(), title, body: '', due_date: null, important: 0, urgent: 1, completed: 0, captured_at: '2026-12-13T01:00:00.000Z' }],
  subtasks: [],
  events: [],
});

test('each device uploads against its revision; others list and fetch it with the canonical checksum', async () => {
  await withServer({}, async (_server, api) => {
    const { access_token: token } = await api.signUp();
    const [a, b] = [randomUUID(), randomUUID()];
    const first = snapshot('晨跑');
    const put = (device, base, snap) =>
      api.sync('PUT', `/v1/history/snapshots/${device}`, { base_revision: base, ...snap }, token);

    assert.deepEqual((await put(a, 0, first)).body, { status: 'applied' });
    assert.deepEqual((await put(b, 0, snapshot('读书'))).body, { status: 'applied' });
    const stale = await put(a, 0, snapshot('改过'));
    assert.equal(stale.status, 409);
    assert.equal(typeof stale.body.detail, 'string');
    assert.equal((await put(a, 1, snapshot('改过'))).status, 200);

    const list = await api.sync('GET', '/v1/history/snapshots', undefined, token);
    assert.deepEqual(list.body.devices.map((d) => [d.device_id, d.revision]), [[a, 2], [b, 1]]);
    const fetched = await api.sync('GET', `/v1/history/snapshots/${b}`, undefined, token);
    assert.deepEqual(Object.keys(fetched.body), ['device_id', 'revision', 'checksum', 'snapshot', 'updated_at']);
    assert.equal(fetched.body.checksum, canonicalChecksum(fetched.body.snapshot));
    assert.equal(fetched.body.checksum, list.body.devices[1].checksum);
    assert.match(fetched.body.checksum, /^[0-9a-f]{64}$/);
    assert.ok(!Number.isNaN(Date.parse(fetched.body.updated_at)));

    assert.equal((await api.sync('GET', `/v1/history/snapshots/${randomUUID()}`, undefined, token)).status, 404);
  });
});

test('snapshot uploads a correct client never sends are refused', async () => {
  await withServer({}, async (_server, api) => {
    const { access_token: token } = await api.signUp();
    const device = randomUUID();
    const good = { base_revision: 0, ...snapshot('x') };
    const cases = [
      ['a device id in upper case', device.toUpperCase(), good, 404],
      ['a part that is not a list', device, { ...good, events: {} }, 422],
      ['a row that is not an object', device, { ...good, days: [1] }, 422],
      ['a missing part', device, (({ events, ...rest }) => rest)(good), 422],
      ['parts out of order', device, { base_revision: 0, tasks: [], days: [], subtasks: [], events: [] }, 422],
    ];
    for (const [name, id, body, status] of cases) {
      assert.equal((await api.sync('PUT', `/v1/history/snapshots/${id}`, body, token)).status, status, name);
    }
    assert.deepEqual((await api.sync('GET', '/v1/history/snapshots', undefined, token)).body, { devices: [] });
  });
});
