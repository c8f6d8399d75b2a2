import { canonicalJson } from '../../sync/canonicalJson';
import { parsePayload, SUBTASK_PAYLOAD_MEMBERS, TASK_PAYLOAD_MEMBERS, type Payload } from '../../sync/payload';
import { control, type TestServer } from '../syncDevices';
import type { SimDevice } from './device';

// The checks of a convergence run. The per-step ones hold after every native
// command or sync run on one device; the quiescence ones hold once both
// devices have pushed, pulled and resolved everything. Each failed check is
// one line naming the device, the task and what differs.

export interface ServerTask {
  revision: number;
  task: Payload | null;
}

export interface ServerChange {
  sequence: number;
  task_id: string;
  revision: number;
  task: Payload | null;
}

export interface ServerState {
  head: number;
  tasks: Record<string, ServerTask>;
  changes: ServerChange[];
  operations: string[];
  history: Record<string, { revision: number; checksum: string }>;
}

export function serverState(server: TestServer, accountId: string): Promise<ServerState> {
  return control<ServerState>(server, 'GET', `state?account=${accountId}`);
}

export class InvariantFailure extends Error {}

/** A payload without its sort orders (a server that does not know them keeps none), subtasks by id. */
function withoutOrder(payload: Payload | null): Payload | null {
  if (!payload) return payload;
  const copy = JSON.parse(JSON.stringify(payload)) as Record<string, unknown>;
  delete copy.sort_order;
  if (Array.isArray(copy.subtasks)) {
    const subtasks = copy.subtasks as Record<string, unknown>[];
    for (const subtask of subtasks) delete subtask.sort_order;
    // Without sort orders the subtasks' order is not synced either.
    subtasks.sort((x, y) => String(x.id).localeCompare(String(y.id)));
  }
  return copy as Payload;
}

/** JSON value equality of two payloads (member order aside); without sort orders in legacy runs. */
export function samePayload(a: Payload | null | undefined, b: Payload | null | undefined, legacy = false): boolean {
  const norm = (p: Payload | null | undefined) => canonicalJson((legacy ? withoutOrder(p ?? null) : p) ?? null);
  return norm(a) === norm(b);
}

const show = (payload: Payload | null | undefined) => (payload ? canonicalJson(payload) : 'null');

export interface DeviceCursor {
  lastCursor: number;
}

/** The cheap checks after every command or run (guard and hand-over tables, outbox, bases, cursor, members). */
export async function checkStep(
  device: SimDevice,
  state: ServerState,
  legacy: boolean,
  cursor: DeviceCursor,
): Promise<string[]> {
  const failures: string[] = [];
  const fail = (text: string) => failures.push(`${device.name}: ${text}`);

  for (const table of ['sync_apply_guard', 'local_task_commands', 'history_commands']) {
    const [{ n }] = await device.select<{ n: number }>(`SELECT count(*) AS n FROM ${table}`);
    if (Number(n) !== 0) fail(`I1 ${table} holds ${n} rows`);
  }

  const local = new Map<string, Payload>();
  for (const row of await device.select<{ task_id: string; payload: string }>(
    'SELECT task_id,payload FROM task_payloads',
  )) {
    local.set(row.task_id, parsePayload(row.payload)!);
  }
  const outbox = await device.select<{ task_id: string; task_payload: string | null }>(
    'SELECT task_id,task_payload FROM sync_outbox ORDER BY sequence',
  );
  const newest = new Map<string, Payload | null>();
  for (const row of outbox) {
    const payload = parsePayload(row.task_payload);
    newest.set(row.task_id, payload);
    if (payload) {
      const extra = Object.keys(payload).filter((key) => !(TASK_PAYLOAD_MEMBERS as readonly string[]).includes(key));
      for (const subtask of (payload.subtasks ?? []) as unknown as Record<string, unknown>[]) {
        extra.push(
          ...Object.keys(subtask).filter((key) => !(SUBTASK_PAYLOAD_MEMBERS as readonly string[]).includes(key)),
        );
      }
      if (extra.length > 0) fail(`I5 queued payload of ${row.task_id} carries ${extra.join(', ')}`);
    }
  }
  for (const [taskId, payload] of newest) {
    if (!samePayload(payload, local.get(taskId) ?? null, legacy)) {
      fail(`I2 newest queued payload of ${taskId} is ${show(payload)}, the task is ${show(local.get(taskId))}`);
    }
  }

  const conflicts = new Set(
    (await device.select<{ task_id: string }>('SELECT task_id FROM sync_conflicts')).map((row) => row.task_id),
  );
  const states = await device.select<{ task_id: string; server_revision: number; base_payload: string | null }>(
    'SELECT task_id,server_revision,base_payload FROM sync_task_state',
  );
  for (const row of states) {
    const onServer = state.tasks[row.task_id]?.revision ?? 0;
    if (Number(row.server_revision) > onServer) {
      fail(`I4 server_revision ${row.server_revision} of ${row.task_id} is beyond the server's ${onServer}`);
    }
    if (newest.has(row.task_id) || conflicts.has(row.task_id)) continue;
    const base = parsePayload(row.base_payload);
    if (!samePayload(base, local.get(row.task_id) ?? null, legacy)) {
      fail(`I3 task ${row.task_id} is ${show(local.get(row.task_id))} but its base is ${show(base)}`);
    }
  }

  const [{ change_cursor: now }] = await device.select<{ change_cursor: number }>(
    'SELECT change_cursor FROM sync_state WHERE singleton=1',
  );
  if (Number(now) < cursor.lastCursor) fail(`I4 change cursor went back from ${cursor.lastCursor} to ${now}`);
  if (Number(now) > state.head) fail(`I4 change cursor ${now} is beyond the server head ${state.head}`);
  cursor.lastCursor = Number(now);
  return failures;
}

/** C1-C3: the device holds the server's tasks, bases and revisions, with nothing queued or open. */
export async function checkSettled(device: SimDevice, state: ServerState, legacy: boolean): Promise<string[]> {
  const failures: string[] = [];
  const fail = (text: string) => failures.push(`${device.name}: ${text}`);
  const local = new Map<string, Payload>();
  for (const row of await device.select<{ task_id: string; payload: string }>(
    'SELECT task_id,payload FROM task_payloads',
  )) {
    local.set(row.task_id, parsePayload(row.payload)!);
  }
  const live = Object.entries(state.tasks).filter(([, entry]) => entry.task !== null);
  for (const [taskId, entry] of live) {
    if (!samePayload(local.get(taskId), entry.task, legacy)) {
      fail(`C1 task ${taskId} is ${show(local.get(taskId))} here, ${show(entry.task)} on the server`);
    }
  }
  for (const taskId of local.keys()) {
    if (!state.tasks[taskId]?.task) fail(`C1 task ${taskId} is here but not on the server`);
  }
  const states = new Map(
    (
      await device.select<{ task_id: string; server_revision: number; base_payload: string | null }>(
        'SELECT task_id,server_revision,base_payload FROM sync_task_state',
      )
    ).map((row) => [row.task_id, row]),
  );
  for (const [taskId, entry] of Object.entries(state.tasks)) {
    const row = states.get(taskId);
    if (!row) {
      fail(`C2 server task ${taskId} is unknown here`);
      continue;
    }
    if (Number(row.server_revision) !== entry.revision)
      fail(`C2 ${taskId} at revision ${row.server_revision}, server ${entry.revision}`);
    if (!samePayload(parsePayload(row.base_payload), entry.task, legacy))
      fail(`C2 base of ${taskId} differs from the server's task`);
  }
  const [{ outbox }] = await device.select<{ outbox: number }>('SELECT count(*) AS outbox FROM sync_outbox');
  const [{ open }] = await device.select<{ open: number }>('SELECT count(*) AS open FROM sync_conflicts');
  const [{ change_cursor: cursor }] = await device.select<{ change_cursor: number }>(
    'SELECT change_cursor FROM sync_state WHERE singleton=1',
  );
  if (Number(outbox) !== 0) fail(`C3 ${outbox} operations still queued`);
  if (Number(open) !== 0) fail(`C3 ${open} conflicts still open`);
  if (Number(cursor) !== state.head) fail(`C3 cursor ${cursor}, server head ${state.head}`);
  return failures;
}

/** C4: the server's log: contiguous revisions per task, rising sequences, each operation applied once. */
export function checkServerLog(state: ServerState, dedup: boolean): string[] {
  const failures: string[] = [];
  const revisions = new Map<string, number>();
  let previous = 0;
  for (const change of state.changes) {
    if (change.sequence <= previous) failures.push(`C4 sequence ${change.sequence} after ${previous}`);
    previous = change.sequence;
    const expected = (revisions.get(change.task_id) ?? 0) + 1;
    if (change.revision !== expected)
      failures.push(`C4 task ${change.task_id} revision ${change.revision}, expected ${expected}`);
    revisions.set(change.task_id, change.revision);
  }
  if (dedup && new Set(state.operations).size !== state.operations.length)
    failures.push('C4 an operation was applied twice');
  return failures;
}

/** C5, first half: the device holds the other device's current history snapshot. */
export async function checkHistoryCopies(device: SimDevice, state: ServerState): Promise<string[]> {
  const [{ device_id: own }] = await device.select<{ device_id: string }>(
    'SELECT device_id FROM sync_state WHERE singleton=1',
  );
  const copies = new Map(
    (
      await device.select<{ device_id: string; revision: number; checksum: string }>(
        'SELECT device_id,revision,checksum FROM sync_remote_history',
      )
    ).map((row) => [row.device_id, row]),
  );
  const failures: string[] = [];
  for (const [deviceId, entry] of Object.entries(state.history)) {
    if (deviceId === own) continue;
    const copy = copies.get(deviceId);
    if (!copy || Number(copy.revision) !== entry.revision || copy.checksum !== entry.checksum) {
      failures.push(
        `${device.name}: C5 history copy of ${deviceId} is ${copy ? `${copy.revision}/${copy.checksum}` : 'missing'}, server ${entry.revision}/${entry.checksum}`,
      );
    }
  }
  return failures;
}
