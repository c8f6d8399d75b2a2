import type { SqlDatabase } from '../native';
import { canonicalChecksum } from './canonicalJson';
import { SyncServiceError, type HistorySnapshot, type HistorySource, type SyncClient } from './syncClient';

// Each device uploads a snapshot of its own day history whenever the server's
// checksum for it differs, and keeps a verified copy of every other device's
// snapshot. Histories are never merged.

export const MISSING_DEVICE_ID = '缺少本机历史来源标识，请重新打开账号空间。';
export const HISTORY_SOURCE_DIVERGED = '同一历史来源在另一处发生了变化，已保留两份，暂停覆盖并请稍后处理。';
export const REMOTE_SNAPSHOT_INVALID = '远端历史快照校验失败，已停止保存。';

const SNAPSHOT_QUERIES: Record<keyof HistorySnapshot, string> = {
  days: 'SELECT local_date,status,last_observed_at,finalized_at FROM history_days ORDER BY local_date',
  tasks:
    'SELECT local_date,task_id,title,body,due_date,important,urgent,completed,captured_at FROM history_tasks ORDER BY local_date,task_id',
  subtasks:
    'SELECT local_date,task_id,subtask_id,title,completed FROM history_subtasks ORDER BY local_date,task_id,subtask_id',
  events:
    'SELECT id,occurred_at,local_date,task_id,subtask_id,event_type,before_value,after_value FROM task_events ORDER BY id',
};

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface HistoryExchangeResult {
  uploaded: boolean;
  received: number;
}

export async function buildHistorySnapshot(db: SqlDatabase): Promise<HistorySnapshot> {
  const [days, tasks, subtasks, events] = await Promise.all([
    db.select(SNAPSHOT_QUERIES.days),
    db.select(SNAPSHOT_QUERIES.tasks),
    db.select(SNAPSHOT_QUERIES.subtasks),
    db.select(SNAPSHOT_QUERIES.events),
  ]);
  return { days, tasks, subtasks, events };
}

async function readDeviceId(db: SqlDatabase): Promise<string> {
  const rows = await db.select<{ device_id: string | null }>('SELECT device_id FROM sync_state WHERE singleton=1');
  const id = rows[0]?.device_id;
  if (!id) throw new Error(MISSING_DEVICE_ID);
  return id;
}

async function storedCopy(db: SqlDatabase, deviceId: string): Promise<{ revision: number; checksum: string } | null> {
  const rows = await db.select<{ revision: number; checksum: string }>(
    'SELECT revision,checksum FROM sync_remote_history WHERE device_id=$1',
    [deviceId],
  );
  return rows[0] ?? null;
}

export async function exchangeHistorySnapshots(
  accountId: string,
  token: string,
  db: SqlDatabase,
  client: SyncClient,
  invoke: Invoke,
): Promise<HistoryExchangeResult> {
  const deviceId = await readDeviceId(db);
  const snapshot = await buildHistorySnapshot(db);
  const checksum = await canonicalChecksum(snapshot);
  const own = (list: HistorySource[]) => list.find((source) => source.device_id === deviceId);

  let sources = (await client.listHistorySnapshots(token)).devices;
  let uploaded = false;
  const entry = own(sources);
  if (!entry || entry.checksum !== checksum) {
    try {
      const reply = await client.putHistorySnapshot(token, deviceId, entry ? entry.revision : 0, snapshot);
      uploaded = reply?.status === 'applied';
      sources = (await client.listHistorySnapshots(token)).devices;
    } catch (error) {
      if (!(error instanceof SyncServiceError) || error.status !== 409) throw error;
      sources = (await client.listHistorySnapshots(token)).devices;
      if (own(sources)?.checksum !== checksum) throw new Error(HISTORY_SOURCE_DIVERGED);
    }
  }

  let received = 0;
  for (const source of sources) {
    if (source.device_id === deviceId) continue;
    // An entry without a text id names no snapshot that could match it; no
    // request is built from it.
    if (typeof source.device_id !== 'string') throw new Error(REMOTE_SNAPSHOT_INVALID);
    const stored = await storedCopy(db, source.device_id);
    if (stored && Number(stored.revision) === source.revision && stored.checksum === source.checksum) continue;
    const remote = await client.fetchHistorySnapshot(token, source.device_id);
    if (
      remote?.device_id !== source.device_id ||
      remote.checksum !== source.checksum ||
      (await canonicalChecksum(remote.snapshot)) !== source.checksum
    ) {
      throw new Error(REMOTE_SNAPSHOT_INVALID);
    }
    await invoke('save_remote_history_snapshot', {
      accountId,
      deviceId: remote.device_id,
      revision: remote.revision,
      checksum: remote.checksum,
      snapshotPayload: remote.snapshot,
      updatedAt: remote.updated_at,
    });
    received += 1;
  }
  return { uploaded, received };
}
