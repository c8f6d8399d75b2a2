// A long randomized run of two devices and the faults a harness injects; the
// server must stay consistent: contiguous revisions, one feed entry per
// accepted write, each applied operation once, and a feed that rebuilds the
// tasks exactly.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { test } from 'node:test';
import { checkTaskPayload } from './payload.mjs';
import { makeTask, push, withServer } from './testing.mjs';

const OPERATIONS = Number(process.env.NORVEL_SOAK_OPERATIONS ?? 10_000);

function prng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const FAULTS = [
  { kind: 'drop-after-commit', path: '/v1/tasks/' },
  { kind: 'status', path: '/v1/tasks/' },
  { kind: 'third-writer', path: '/v1/tasks/' },
  { kind: 'repeat-changes', path: '/v1/changes', overlap: 3 },
  { kind: 'status', path: '/v1/changes' },
];

async function pushWithRetry(api, token, device, taskId, task) {
  const op = randomUUID();
  for (let attempt = 0; attempt < 4; attempt += 1) {
    const base = device.get(taskId)?.revision ?? 0;
    let res;
    try {
      res = await push(api, token, taskId, base, task, op);
    } catch {
      continue; // the reply was lost; resend the same operation
    }
    if (res.status === 200) {
      device.set(taskId, { revision: res.body.revision, task });
      return;
    }
    if (res.status === 409) device.set(taskId, { revision: res.body.detail.revision, task: res.body.detail.task });
    else assert.equal(res.status, 500);
  }
}

async function pull(api, token, device, cursor) {
  const res = await api.sync('GET', `/v1/changes?after=${cursor.at}&limit=100`, undefined, token);
  if (res.status !== 200) return;
  for (const change of res.body.changes) {
    if (change.sequence <= cursor.at) continue;
    assert.equal(change.sequence, cursor.at + 1, 'the feed skips no sequence');
    cursor.at = change.sequence;
    if ((device.get(change.task_id)?.revision ?? 0) < change.revision) {
      device.set(change.task_id, { revision: change.revision, task: change.task });
    }
  }
}

test(`${OPERATIONS} randomized operations with faults keep the server consistent`, async (t) => {
  const seed = Number(process.env.NORVEL_SOAK_SEED ?? Date.now() % 1_000_000);
  t.diagnostic(`seed ${seed} (set NORVEL_SOAK_SEED to repeat)`);
  const random = prng(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];

  await withServer({ dedupOperations: random() < 0.5 }, async (server, api) => {
    const { access_token: token, id } = await api.signUp();
    const devices = [new Map(), new Map()];
    const cursors = [{ at: 0 }, { at: 0 }];
    const ids = [];
    for (let step = 0; step < OPERATIONS; step += 1) {
      if (random() < 0.03) await api.control('POST', 'faults', pick(FAULTS));
      const d = Math.floor(random() * 2);
      const device = devices[d];
      const roll = random();
      if (roll < 0.15) {
        await pull(api, token, device, cursors[d]);
      } else if (roll < 0.25 || ids.length === 0) {
        const task = makeTask({ title: `新 ${step}` }, Math.floor(random() * 3));
        ids.push(task.id);
        await pushWithRetry(api, token, device, task.id, task);
      } else {
        const taskId = pick(ids);
        const known = device.get(taskId)?.task ?? makeTask({ id: taskId });
        const task = random() < 0.05 ? null : { ...known, title: `改 ${step}`, important: step % 2, subtasks: known.subtasks ?? [] };
        await pushWithRetry(api, token, device, taskId, task);
      }
    }

    const state = (await api.control('GET', `state?account=${id}`)).body;
    assert.deepEqual(state.changes.map((c) => c.sequence), state.changes.map((_, i) => i + 1));
    const rebuilt = {};
    for (const change of state.changes) {
      assert.equal(change.revision, (rebuilt[change.task_id]?.revision ?? 0) + 1, 'revisions are contiguous');
      checkTaskPayload(change.task, change.task_id);
      rebuilt[change.task_id] = { revision: change.revision, task: change.task };
    }
    assert.deepEqual(rebuilt, state.tasks);
    assert.equal(new Set(state.operations).size, state.operations.length);

    // Both devices catch up through the feed alone and hold the server's tasks.
    await api.control('DELETE', 'faults');
    for (const [d, device] of devices.entries()) {
      while (cursors[d].at < state.head) await pull(api, token, device, cursors[d]);
      assert.deepEqual(Object.fromEntries(device), state.tasks);
    }
    const { injected } = (await api.control('GET', 'faults')).body;
    t.diagnostic(`faults injected: ${JSON.stringify(injected)}; changes: ${state.head}`);
    assert.ok(Object.values(injected).reduce((a, b) => a + b) > 0);
  });
});
