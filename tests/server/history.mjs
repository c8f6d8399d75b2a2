// Day-history sources: one snapshot per device, replaced only against its
// current revision. The checksum is the program's own canonical digest, so a
// device whose history did not change finds its checksum unchanged.
import { canonicalChecksum } from './canonical.mjs';
import { HttpError, UUID, invalid, issue, reply, requireInteger, requireMembers } from './http.mjs';

const PARTS = ['days', 'tasks', 'subtasks', 'events'];

function requireDevice(params) {
  if (!UUID.test(params.deviceId)) throw new HttpError(404, '历史来源设备标识无效');
  return params.deviceId;
}

function list(state, { user }) {
  const devices = [];
  for (const [deviceId, entry] of state.space(user).history) {
    devices.push({ device_id: deviceId, revision: entry.revision, checksum: entry.checksum });
  }
  return reply(200, { devices });
}

function fetchOne(state, { user, params }) {
  const deviceId = requireDevice(params);
  const entry = state.space(user).history.get(deviceId);
  if (!entry) throw new HttpError(404, '历史快照不存在');
  return reply(200, {
    device_id: deviceId,
    revision: entry.revision,
    checksum: entry.checksum,
    snapshot: entry.snapshot,
    updated_at: entry.updated_at,
  });
}

function put(state, { user, params, body }) {
  const deviceId = requireDevice(params);
  requireMembers(body, ['base_revision', ...PARTS]);
  const base = requireInteger(body, 'base_revision');
  const rowIssues = [];
  for (const part of PARTS) {
    if (!Array.isArray(body[part])) rowIssues.push(issue('list_type', ['body', part], 'Input should be a valid list'));
    else {
      body[part].forEach((row, i) => {
        if (row === null || typeof row !== 'object' || Array.isArray(row)) {
          rowIssues.push(issue('model_type', ['body', part, i], 'a row must be an object'));
        }
      });
    }
  }
  if (rowIssues.length > 0) throw invalid(rowIssues);

  const history = state.space(user).history;
  const current = history.get(deviceId)?.revision ?? 0;
  if (base !== current) throw new HttpError(409, '历史快照版本已变化，请重新读取后再上传。');
  const snapshot = { days: body.days, tasks: body.tasks, subtasks: body.subtasks, events: body.events };
  history.set(deviceId, {
    revision: current + 1,
    checksum: canonicalChecksum(snapshot),
    snapshot,
    updated_at: new Date().toISOString(),
  });
  return reply(200, { status: 'applied' });
}

export const historyRoutes = [
  { method: 'GET', path: '/v1/history/snapshots', auth: true, handler: list },
  { method: 'GET', path: '/v1/history/snapshots/:deviceId', auth: true, handler: fetchOne },
  { method: 'PUT', path: '/v1/history/snapshots/:deviceId', auth: true, body: true, handler: put },
];
