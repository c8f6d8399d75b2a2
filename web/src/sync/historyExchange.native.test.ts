// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../native';
import {
  startScriptedServer,
  type RecordedRequest,
  type ScriptedReply,
  type ScriptedServer,
} from '../test/scriptedServer';
import {
  startDevice,
  syncServerAvailable,
  nativeSyncAvailable,
  type Device,
  type TestServer,
} from '../test/syncDevices';
import { testHostProgram } from '../test/testHost';
import { createHash } from 'node:crypto';
import { canonicalJson } from './canonicalJson';
import { HISTORY_SOURCE_DIVERGED, REMOTE_SNAPSHOT_INVALID } from './historyExchange';

// The history exchange of one device (a test host with its account space)
// against a server whose snapshot replies the test scripts: a correct server
// never sends a snapshot that fails its checksum or loses an upload race, so
// those cases need a scripted one.

const program = !!testHostProgram() && syncServerAvailable() && (await nativeSyncAvailable());
const ACCOUNT = { id: '6a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d', username: 'alice', access_token: 'tok' };
const OTHER_1 = '11111111-1111-4111-8111-111111111111';
const OTHER_2 = '22222222-2222-4222-8222-222222222222';

const digest = (value: unknown) => createHash('sha256').update(canonicalJson(value), 'utf8').digest('hex');

function snapshot(day: string) {
  return {
    days: [{ local_date: day, status: 'open', last_observed_at: `${day}T08:00:00.000Z`, finalized_at: null }],
    tasks: [],
    subtasks: [],
    events: [],
  };
}

describe.skipIf(!program)('history snapshot exchange', () => {
  let server: ScriptedServer;
  let device: Device;
  let deviceId: string;
  let sources: Record<string, { revision: number; snapshot: ReturnType<typeof snapshot>; checksum: string }>;
  let putStatus: number;
  let putReply: ScriptedReply;
  // Replaces the reply to a list or snapshot request the server would give.
  let tamper: (request: RecordedRequest, reply: ScriptedReply) => ScriptedReply;

  beforeEach(async () => {
    server = await startScriptedServer();
    device = await startDevice('a', { url: server.baseUrl } as TestServer, ACCOUNT);
    deviceId = (await device.select<{ device_id: string }>('SELECT device_id FROM sync_state'))[0].device_id;
    sources = {};
    putStatus = 200;
    putReply = { json: { status: 'applied' } };
    tamper = (_request, reply) => reply;
    server.reply((request: RecordedRequest) => {
      if (request.url.startsWith('/v1/changes')) return { json: { changes: [], cursor: 0 } };
      if (request.method === 'PUT') {
        if (putStatus !== 200) return { status: putStatus, json: { detail: 'stale' } };
        const body = JSON.parse(request.body);
        const snap = { days: body.days, tasks: body.tasks, subtasks: body.subtasks, events: body.events };
        sources[deviceId] = { revision: body.base_revision + 1, snapshot: snap, checksum: digest(snap) };
        return putReply;
      }
      return tamper(request, served(request));
    });
  });

  function served(request: RecordedRequest): ScriptedReply {
    const id = request.url.split('/').at(-1)!;
    if (id === 'snapshots') {
      return {
        json: {
          devices: Object.entries(sources).map(([device_id, s]) => ({
            device_id,
            revision: s.revision,
            checksum: s.checksum,
          })),
        },
      };
    }
    const s = sources[id];
    if (!s) return { status: 404, json: { detail: 'Not Found' } };
    return {
      json: {
        device_id: id,
        revision: s.revision,
        checksum: s.checksum,
        snapshot: s.snapshot,
        updated_at: '2026-12-13T09:00:00.000Z',
      },
    };
  }
  afterEach(async () => {
    await device.stop();
    await server.close();
    setTransport(null);
  });

  function addSource(id: string, revision: number, snap: ReturnType<typeof snapshot>, checksum?: string) {
    sources[id] = { revision, snapshot: snap, checksum: checksum ?? digest(snap) };
  }
  const stored = () => device.select('SELECT device_id, revision FROM sync_remote_history ORDER BY device_id');
  const requests = (prefix: string) => server.requests.filter((r) => `${r.method} ${r.url}`.startsWith(prefix)).length;

  it('uploads on the first run, stores other sources, and fetches only what changed', async () => {
    addSource(OTHER_1, 1, snapshot('2026-12-01'));
    addSource(OTHER_2, 3, snapshot('2026-12-02'));
    const result = await device.sync();
    expect(result).toMatchObject({ historyUploaded: true, historyReceived: 2 });
    expect(server.requests.find((r) => r.method === 'PUT')!.body).toContain('"base_revision":0');
    expect(await stored()).toEqual([
      { device_id: OTHER_1, revision: 1 },
      { device_id: OTHER_2, revision: 3 },
    ]);

    addSource(OTHER_2, 4, snapshot('2026-12-03'));
    server.requests.splice(0);
    const second = await device.sync();
    expect(second).toMatchObject({ historyUploaded: false, historyReceived: 1 });
    expect([
      requests('PUT'),
      requests(`GET /v1/history/snapshots/${OTHER_1}`),
      requests(`GET /v1/history/snapshots/${OTHER_2}`),
    ]).toEqual([0, 0, 1]);
  });

  it('stops at a snapshot whose content does not match its checksum and stores nothing of it', async () => {
    addSource(OTHER_1, 1, snapshot('2026-12-01'), 'a'.repeat(64));
    await expect(device.sync()).rejects.toThrow(REMOTE_SNAPSHOT_INVALID);
    expect(await stored()).toEqual([]);
  });

  // A server that stored nothing says so by any status other than "applied",
  // or by none at all; the run goes on with the other sources.
  it.each([
    ['a 204 without body', { status: 204, raw: '' }],
    ['an empty object', { json: {} }],
    ['another status', { json: { status: 'ignored' } }],
  ])('counts an upload answered with %s as not uploaded and goes on', async (_name, reply) => {
    putReply = reply;
    addSource(OTHER_1, 1, snapshot('2026-12-01'));
    expect(await device.sync()).toMatchObject({ historyUploaded: false, historyReceived: 1 });
    expect(await stored()).toEqual([{ device_id: OTHER_1, revision: 1 }]);
    expect(requests('GET /v1/history/snapshots')).toBe(3);
  });

  const withoutKey = (object: object, key: string) =>
    Object.fromEntries(Object.entries(object).filter(([k]) => k !== key));
  const isList = (request: RecordedRequest) => request.url === '/v1/history/snapshots';
  type Reply = { json: Record<string, unknown> };

  // Replies of a server that breaks the protocol end the run with the text
  // of the check that meets them first, and store nothing of that source.
  it.each([
    [
      'a list entry without device id',
      (r: RecordedRequest, reply: Reply) =>
        isList(r) ? { json: { devices: [withoutKey((reply.json.devices as object[])[0], 'device_id')] } } : reply,
      REMOTE_SNAPSHOT_INVALID,
    ],
    [
      'a list entry without checksum',
      (r: RecordedRequest, reply: Reply) =>
        isList(r) ? { json: { devices: [withoutKey((reply.json.devices as object[])[0], 'checksum')] } } : reply,
      REMOTE_SNAPSHOT_INVALID,
    ],
    [
      'no snapshot in the reply',
      (r: RecordedRequest, reply: Reply) => (isList(r) ? reply : { json: null }),
      REMOTE_SNAPSHOT_INVALID,
    ],
    [
      'a snapshot of another device',
      (r: RecordedRequest, reply: Reply) => (isList(r) ? reply : { json: { ...reply.json, device_id: OTHER_2 } }),
      REMOTE_SNAPSHOT_INVALID,
    ],
    [
      'a snapshot without events, its checksum over what was sent',
      (r: RecordedRequest, reply: Reply) => {
        const lacking = withoutKey(snapshot('2026-12-01'), 'events');
        return isList(r)
          ? { json: { devices: [{ device_id: OTHER_1, revision: 1, checksum: digest(lacking) }] } }
          : { json: { ...reply.json, snapshot: lacking, checksum: digest(lacking) } };
      },
      '远端历史快照结构无效',
    ],
    [
      'a snapshot of revision 0',
      (r: RecordedRequest, reply: Reply) => (isList(r) ? reply : { json: { ...reply.json, revision: 0 } }),
      '远端历史快照版本或校验值无效',
    ],
    [
      'a snapshot without revision',
      (r: RecordedRequest, reply: Reply) => (isList(r) ? reply : { json: withoutKey(reply.json, 'revision') }),
      /revision/,
    ],
    [
      'a list that is no list of sources',
      (r: RecordedRequest, reply: Reply) => (isList(r) ? { json: { devices: [null] } } : reply),
      '同步请求失败（HTTP 200）。',
    ],
  ])('stops at %s', async (_name, change, message) => {
    addSource(OTHER_1, 1, snapshot('2026-12-01'));
    tamper = (request, reply) => change(request, reply as Reply);
    await expect(device.sync()).rejects.toThrow(message);
    expect(await stored()).toEqual([]);
    // No request is built from an entry without an id.
    expect(server.requests.some((r) => r.url.endsWith('/undefined'))).toBe(false);
  });

  it('fails a lost upload race only when the server still holds another snapshot of this device', async () => {
    putStatus = 409;
    addSource(deviceId, 2, snapshot('2020-01-01'));
    await expect(device.sync()).rejects.toThrow(HISTORY_SOURCE_DIVERGED);
  });
});
