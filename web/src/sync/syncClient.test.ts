// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startScriptedServer, type ScriptedServer } from '../test/scriptedServer';
import { canonicalChecksum, canonicalJson } from './canonicalJson';
import type { Payload } from './payload';
import {
  createSyncClient,
  NO_CONNECTION,
  REMOTE_VERSION_CHANGED,
  SyncServiceError,
  withoutSortOrders,
  type SyncClient,
} from './syncClient';

let server: ScriptedServer;
let client: SyncClient;

beforeAll(async () => {
  server = await startScriptedServer();
  client = createSyncClient({ baseUrl: server.baseUrl });
});
afterAll(() => server.close());
beforeEach(() => void server.requests.splice(0));

const TASK = {
  id: 't1',
  title: 'x',
  body: '',
  category: null,
  due_date: null,
  scheduled_date: null,
  important: 0,
  urgent: 0,
  completed: 0,
  sort_order: 3,
  created_at: '2026-01-01T00:00:00.000Z',
  updated_at: '2026-01-01T00:00:00.000Z',
  subtasks: [
    { id: 's1', task_id: 't1', title: 'y', completed: 0, sort_order: 1, created_at: '2026-01-01T00:00:00.000Z' },
  ],
} as Payload;

async function failure(call: Promise<unknown>): Promise<SyncServiceError> {
  const error = await call.then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(SyncServiceError);
  return error as SyncServiceError;
}

describe('sync client requests', () => {
  it('sends each operation to its path with the token, and a JSON body only when there is one', async () => {
    server.reply((r) =>
      r.method === 'POST'
        ? { json: { revision: 1, sequence: 9 } }
        : r.method === 'PUT'
          ? { json: { status: 'applied' } }
          : r.url.startsWith('/v1/changes')
            ? { json: { changes: [], cursor: 0 } }
            : { json: { devices: [] } },
    );
    await client.postOperation('tok', 't1', 'op-1', 4, TASK);
    await client.fetchChanges('tok', 17);
    await client.listHistorySnapshots('tok');
    await client.putHistorySnapshot('tok', 'dev', 2, { events: [], days: [1], subtasks: [], tasks: [] });
    const [post, get, list, put] = server.requests;
    expect([post.method, post.url]).toEqual(['POST', '/v1/tasks/t1/operations']);
    expect(Object.keys(JSON.parse(post.body))).toEqual(['operation_id', 'base_revision', 'task']);
    expect(JSON.parse(post.body)).toEqual({ operation_id: 'op-1', base_revision: 4, task: TASK });
    expect([get.method, get.url, list.url]).toEqual(['GET', '/v1/changes?after=17&limit=100', '/v1/history/snapshots']);
    expect(Object.keys(JSON.parse(put.body))).toEqual(['base_revision', 'days', 'tasks', 'subtasks', 'events']);
    for (const r of server.requests) expect(r.headers.authorization).toBe('Bearer tok');
    expect([post, put].map((r) => r.headers['content-type'])).toEqual(['application/json', 'application/json']);
    expect([get, list].map((r) => [r.headers['content-type'], r.body])).toEqual([
      [undefined, ''],
      [undefined, ''],
    ]);
  });

  it.each([
    ['a 500 with an HTML body', { status: 500, raw: '<html>oops</html>' }, '同步请求失败（HTTP 500）。', undefined],
    ['a 400 whose detail is a text', { status: 400, json: { detail: '任务格式无效' } }, '任务格式无效', '任务格式无效'],
    [
      'a 422 whose detail is a list',
      { status: 422, json: { detail: [{ type: 'missing', loc: ['body'] }] } },
      '同步请求失败（HTTP 422）。',
      [{ type: 'missing', loc: ['body'] }],
    ],
    ['a 401 without detail', { status: 401, json: {} }, '同步请求失败（HTTP 401）。', undefined],
    [
      'a 409 of a push',
      { status: 409, json: { detail: { status: 'conflict', revision: 7, task: null } } },
      REMOTE_VERSION_CHANGED,
      { status: 'conflict', revision: 7, task: null },
    ],
    ['a 200 whose body is not a push reply', { status: 200, raw: 'not json' }, '同步请求失败（HTTP 200）。', undefined],
    // The server answered: a body that breaks off is read as null, not as no answer.
    ['a 200 whose body breaks off', { status: 200, brokenBody: true }, '同步请求失败（HTTP 200）。', undefined],
    ['a 502 whose body breaks off', { status: 502, brokenBody: true }, '同步请求失败（HTTP 502）。', undefined],
  ])('turns %s into one error with its status and detail', async (_name, reply, message, detail) => {
    server.reply(() => reply);
    const error = await failure(client.postOperation('tok', 't1', 'op', 0, TASK));
    expect([error.message, error.status, error.detail]).toEqual([message, reply.status, detail]);
  });

  const change = { sequence: 1, task_id: 't1', revision: 2, task: TASK };
  const source = { device_id: 'd1', revision: 1, checksum: 'c'.repeat(64) };
  const snapshot = { days: [], tasks: [], subtasks: [], events: [] };
  const remoteSnapshot = { ...source, snapshot, updated_at: '2026-01-01T00:00:00.000Z' };
  const without = (object: object, key: string) =>
    Object.fromEntries(Object.entries(object).filter(([k]) => k !== key));
  const calls = {
    changes: () => client.fetchChanges('tok', 0),
    list: () => client.listHistorySnapshots('tok'),
    fetch: () => client.fetchHistorySnapshot('tok', 'd1'),
    put: () => client.putHistorySnapshot('tok', 'd1', 0, snapshot),
  };

  // A success whose body is not what the call needs fails like any broken
  // reply, before the engine writes anything of it.
  it.each([
    ['changes', 'an entry without task', { changes: [change, without(change, 'task')], cursor: 2 }],
    ['changes', 'an entry whose task is a list', { changes: [{ ...change, task: [] }], cursor: 1 }],
    ['changes', 'an entry whose task is a text', { changes: [{ ...change, task: 'deleted' }], cursor: 1 }],
    ['changes', 'an entry without task_id', { changes: [without(change, 'task_id')], cursor: 1 }],
    ['changes', 'an entry that is no object', { changes: [null], cursor: 1 }],
    ['list', 'no object', null],
    ['list', 'no list of devices', { devices: { d1: source } }],
    ['list', 'an entry that is no object', { devices: [source, null] }],
  ] as const)('refuses a %s reply with %s', async (call, _name, json) => {
    server.reply(() => ({ json }));
    const error = await failure(calls[call]());
    expect([error.message, error.status]).toEqual(['同步请求失败（HTTP 200）。', 200]);
  });

  it('takes well-formed replies, a deleted task and further members included', async () => {
    const replies = {
      changes: { changes: [change, { ...change, sequence: 2, task: null, extra: 1 }], cursor: 2 },
      list: { devices: [source] },
      fetch: remoteSnapshot,
      put: { status: 'applied' },
    };
    for (const [call, json] of Object.entries(replies)) {
      server.reply(() => ({ json }));
      expect(await calls[call as keyof typeof calls]()).toEqual(json);
    }
  });

  // What the history exchange verifies itself (each snapshot against its
  // list entry and checksum, the upload's status) reaches it as sent.
  it.each([
    ['list', 'entries lacking members', { devices: [without(source, 'device_id'), { ...source, revision: '1' }] }],
    ['fetch', 'a snapshot lacking members', { ...without(remoteSnapshot, 'revision'), snapshot: {} }],
    ['fetch', 'no snapshot at all', null],
    ['put', 'an upload reply without status', {}],
  ] as const)('hands a %s reply with %s to the caller', async (call, _name, json) => {
    server.reply(() => ({ json }));
    expect(await calls[call]()).toEqual(json);
  });

  it('reads an upload answered with 204 and no body as a reply without status', async () => {
    server.reply(() => ({ status: 204, raw: '' }));
    expect(await calls.put()).toBeNull();
  });

  it('reports an unreachable server and a reply that never comes alike, without a status', async () => {
    const closed = createSyncClient({ baseUrl: 'http://127.0.0.1:9' });
    const refused = await failure(closed.fetchChanges('tok', 0));
    expect([refused.message, refused.status]).toEqual([NO_CONNECTION, undefined]);
    // The error text is what the run's status line shows.
    expect(`${refused}`).toBe(`Error: ${NO_CONNECTION}`);

    server.reply(() => ({ hang: true }));
    const impatient = createSyncClient({ baseUrl: server.baseUrl, timeoutMs: 200 });
    const silent = await failure(impatient.fetchChanges('tok', 0));
    expect([silent.message, silent.status]).toEqual([NO_CONNECTION, undefined]);
  });
});

describe('pushOperation', () => {
  const ordering = (locs: unknown[][]) => ({
    status: 422,
    json: { detail: locs.map((loc) => ({ type: 'extra_forbidden', loc, msg: 'Extra inputs are not permitted' })) },
  });

  it('rewrites the queued row and resends the task without sort orders after an ordering rejection', async () => {
    server.reply((r) =>
      JSON.parse(r.body).task.sort_order === undefined
        ? { json: { revision: 2, sequence: 5 } }
        : ordering([
            ['body', 'task', 'sort_order'],
            ['body', 'task', 'subtasks', 0, 'sort_order'],
          ]),
    );
    const rewrite = vi.fn(async () => undefined);
    const outcome = await client.pushOperation('tok', 't1', 'op', 1, TASK, rewrite);
    const stripped = withoutSortOrders(TASK);
    expect(outcome).toEqual({ result: { revision: 2, sequence: 5 }, payload: stripped });
    expect(rewrite).toHaveBeenCalledWith(JSON.stringify(stripped));
    expect(Object.keys(stripped).at(-1)).toBe('subtasks');
    expect(stripped.subtasks[0]).not.toHaveProperty('sort_order');
    expect(server.requests.map((r) => JSON.parse(r.body).operation_id)).toEqual(['op', 'op']);
  });

  it.each([
    [
      'an issue about another member',
      ordering([
        ['body', 'task', 'sort_order'],
        ['body', 'task', 'colour'],
      ]),
      TASK,
    ],
    [
      'an issue of another type',
      { status: 422, json: { detail: [{ type: 'missing', loc: ['body', 'task', 'sort_order'] }] } },
      TASK,
    ],
    ['a deletion', ordering([['body', 'task', 'sort_order']]), null],
  ])('keeps a 422 final for %s', async (_name, reply, task) => {
    server.reply(() => reply);
    const rewrite = vi.fn(async () => undefined);
    const error = await failure(client.pushOperation('tok', 't1', 'op', 1, task as Payload | null, rewrite));
    expect(error.status).toBe(422);
    expect(rewrite).not.toHaveBeenCalled();
    expect(server.requests).toHaveLength(1);
  });

  it('ends the push when the rewrite fails', async () => {
    server.reply(() => ordering([['body', 'task', 'sort_order']]));
    const push = client.pushOperation('tok', 't1', 'op', 1, TASK, async () => {
      throw new Error('待同步操作已变化，请重试。');
    });
    await expect(push).rejects.toThrow('待同步操作已变化，请重试。');
    expect(server.requests).toHaveLength(1);
  });
});

describe('canonical JSON', () => {
  it.each([
    ['members sorted, no blanks', { b: 1, a: [true, null, 'x'] }, '{"a":[true,null,"x"],"b":1}'],
    ['nested members sorted too', { z: { y: 1, x: 2 } }, '{"z":{"x":2,"y":1}}'],
    [
      'integers without exponent, fractions shortest',
      [1e21, -0, 0.1, 1.5e-7, -12],
      '[1000000000000000000000,0,0.1,1.5e-7,-12]',
    ],
    ['escapes', '"\\\b\t\n\f\r\u0001\u001f', '"\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f"'],
    ['non-ASCII as it is, lone surrogates escaped', '任务é😀\ud800x\udc00', '"任务é😀\\ud800x\\udc00"'],
    ['keys in UTF-16 code-unit order', { '\uff01': 1, '😀': 2, b: 3, B: 4 }, '{"B":4,"b":3,"😀":2,"！":1}'],
  ])('%s', (_name, value, text) => {
    expect(canonicalJson(value)).toBe(text);
  });

  it('digests the UTF-8 bytes of the canonical text as 64 lower-case hexadecimal characters', async () => {
    // The SHA-256 of the text {"a":"任务"}.
    const { createHash } = await import('node:crypto');
    const expected = createHash('sha256').update('{"a":"任务"}', 'utf8').digest('hex');
    expect(await canonicalChecksum({ a: '任务' })).toBe(expected);
    expect(await canonicalChecksum([])).toMatch(/^[0-9a-f]{64}$/);
  });
});
