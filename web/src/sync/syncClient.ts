import type { Payload } from './payload';
import { SERVER_BASE_URL } from './serverBaseUrl';

// The client of the server's sync part: task operations, the change feed and
// the devices' history snapshots. One request per call, each failure turned
// into a SyncServiceError with a message for the user. It never retries,
// except the one resend of a task without sort orders to a server that does
// not know them.

export const NO_CONNECTION = '无法连接同步服务，请检查网络或稍后重试。';
export const REMOTE_VERSION_CHANGED = '检测到远端版本发生变化。';
export const requestFailedMessage = (status: number) => `同步请求失败（HTTP ${status}）。`;

export const REQUEST_TIMEOUT_MS = 20_000;
export const CHANGES_PAGE_LIMIT = 100;

export class SyncServiceError extends Error {
  constructor(
    message: string,
    readonly status?: number,
    readonly detail?: unknown,
  ) {
    super(message);
  }
}

export interface PushReply {
  revision: number;
  sequence: number;
}

export interface PushConflictDetail {
  status: 'conflict';
  revision: number;
  task?: Payload | null;
}

export interface TaskChange {
  sequence: number;
  task_id: string;
  revision: number;
  task: Payload | null;
}

export interface ChangePage {
  changes: TaskChange[];
  cursor: number;
}

export interface HistorySource {
  device_id: string;
  revision: number;
  checksum: string;
}

export interface HistorySnapshot {
  days: unknown[];
  tasks: unknown[];
  subtasks: unknown[];
  events: unknown[];
}

export interface RemoteHistorySnapshot {
  device_id: string;
  revision: number;
  checksum: string;
  snapshot: HistorySnapshot;
  updated_at: string;
}

export interface PushOutcome {
  result: PushReply;
  /** The task the server accepted: the one given, or its copy without sort orders. */
  payload: Payload | null;
}

/** Replaces the queued row's payload text before the resend without sort orders. */
export type RewriteQueuedPayload = (payloadText: string) => Promise<void>;

export interface SyncClientOptions {
  baseUrl?: string;
  fetch?: typeof fetch;
  timeoutMs?: number;
}

export interface SyncClient {
  postOperation(
    token: string,
    taskId: string,
    operationId: string,
    baseRevision: number,
    task: Payload | null,
  ): Promise<PushReply>;
  fetchChanges(token: string, after: number): Promise<ChangePage>;
  listHistorySnapshots(token: string): Promise<{ devices: HistorySource[] }>;
  fetchHistorySnapshot(token: string, deviceId: string): Promise<RemoteHistorySnapshot | null>;
  /** The server's reply; a reply without a status (a 204, `{}`) means the snapshot was not stored. */
  putHistorySnapshot(
    token: string,
    deviceId: string,
    baseRevision: number,
    snapshot: HistorySnapshot,
  ): Promise<{ status?: unknown } | null>;
  pushOperation(
    token: string,
    taskId: string,
    operationId: string,
    baseRevision: number,
    task: Payload | null,
    rewrite: RewriteQueuedPayload,
  ): Promise<PushOutcome>;
}

function messageFor(status: number, detail: unknown): string {
  if (detail && typeof detail === 'object' && !Array.isArray(detail) && 'status' in detail)
    return REMOTE_VERSION_CHANGED;
  if (typeof detail === 'string') return detail;
  return requestFailedMessage(status);
}

/** A 422 that only names sort orders of the task: the server does not know ordering. */
export function isOrderingRejection(error: unknown): boolean {
  if (!(error instanceof SyncServiceError) || error.status !== 422) return false;
  const detail = error.detail;
  if (!Array.isArray(detail) || detail.length === 0) return false;
  return detail.every((issue) => {
    if (!issue || typeof issue !== 'object') return false;
    const { type, loc } = issue as { type?: unknown; loc?: unknown };
    return (
      type === 'extra_forbidden' &&
      Array.isArray(loc) &&
      loc.length >= 3 &&
      loc[0] === 'body' &&
      loc[1] === 'task' &&
      loc[loc.length - 1] === 'sort_order'
    );
  });
}

/** The task without sort orders; `subtasks` moves to the end, the other members keep their order. */
export function withoutSortOrders(task: Payload): Payload {
  const copy: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(task)) {
    if (key !== 'sort_order' && key !== 'subtasks') copy[key] = value;
  }
  const subtasks = Array.isArray(task.subtasks) ? task.subtasks : [];
  copy.subtasks = subtasks.map((subtask) => {
    const rest: Record<string, unknown> = { ...subtask };
    delete rest.sort_order;
    return rest;
  });
  return copy as Payload;
}

const isInteger = (value: unknown) => Number.isSafeInteger(value);

function isPushReply(reply: unknown): boolean {
  const r = reply as Partial<PushReply> | null;
  return !!r && isInteger(r.revision) && isInteger(r.sequence);
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// A change's task is the server's version, or null for a deletion; a change
// without one is malformed, never a deletion.
const isTaskOrNull = (value: unknown) => value === null || isObject(value);

function isChangePage(reply: unknown): boolean {
  if (!isObject(reply) || !isInteger(reply.cursor) || !Array.isArray(reply.changes)) return false;
  return reply.changes.every(
    (change: unknown) =>
      isObject(change) &&
      isInteger(change.sequence) &&
      typeof change.task_id === 'string' &&
      isInteger(change.revision) &&
      'task' in change &&
      isTaskOrNull(change.task),
  );
}

// The history exchange reads the list's entries as objects and verifies
// every fetched snapshot against its entry and its checksum; the native side
// checks what it stores once more. A list that is no list of objects has no
// such path and fails here.
const isHistorySourceList = (reply: unknown) =>
  isObject(reply) && Array.isArray(reply.devices) && reply.devices.every(isObject);

export function createSyncClient(options: SyncClientOptions = {}): SyncClient {
  const baseUrl = options.baseUrl ?? SERVER_BASE_URL;
  const timeoutMs = options.timeoutMs ?? REQUEST_TIMEOUT_MS;
  const send = options.fetch ?? ((...args: Parameters<typeof fetch>) => globalThis.fetch(...args));

  async function request<T>(
    path: string,
    token: string,
    method = 'GET',
    body?: unknown,
    wellFormed: (reply: unknown) => boolean = () => true,
  ): Promise<T> {
    const headers: Record<string, string> = { Authorization: `Bearer ${token}` };
    const init: RequestInit = { method, headers };
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), timeoutMs);
    let response: Response;
    let parsed: unknown = null;
    try {
      try {
        response = await send(`${baseUrl}${path}`, { ...init, signal: controller.signal });
      } catch {
        throw new SyncServiceError(NO_CONNECTION);
      }
      // The server has answered: a body that breaks off, stalls past the
      // same wait or is no JSON reads as null, and its status is reported.
      try {
        parsed = JSON.parse(await response.text());
      } catch {
        parsed = null;
      }
    } finally {
      clearTimeout(timer);
    }
    if (response.status < 200 || response.status > 299) {
      const detail =
        parsed && typeof parsed === 'object' && !Array.isArray(parsed) && 'detail' in parsed
          ? (parsed as { detail: unknown }).detail
          : undefined;
      throw new SyncServiceError(messageFor(response.status, detail), response.status, detail);
    }
    // A success whose body is not what the call needs is no success: its
    // numbers would go into the data file.
    if (!wellFormed(parsed)) throw new SyncServiceError(requestFailedMessage(response.status), response.status);
    return parsed as T;
  }

  const client: SyncClient = {
    postOperation: (token, taskId, operationId, baseRevision, task) =>
      request<PushReply>(
        `/v1/tasks/${taskId}/operations`,
        token,
        'POST',
        {
          operation_id: operationId,
          base_revision: baseRevision,
          task,
        },
        isPushReply,
      ),

    fetchChanges: (token, after) =>
      request<ChangePage>(
        `/v1/changes?after=${after}&limit=${CHANGES_PAGE_LIMIT}`,
        token,
        'GET',
        undefined,
        isChangePage,
      ),

    listHistorySnapshots: (token) =>
      request<{ devices: HistorySource[] }>('/v1/history/snapshots', token, 'GET', undefined, isHistorySourceList),

    fetchHistorySnapshot: (token, deviceId) =>
      request<RemoteHistorySnapshot | null>(`/v1/history/snapshots/${deviceId}`, token),

    putHistorySnapshot: (token, deviceId, baseRevision, snapshot) =>
      request<{ status?: unknown } | null>(`/v1/history/snapshots/${deviceId}`, token, 'PUT', {
        base_revision: baseRevision,
        days: snapshot.days,
        tasks: snapshot.tasks,
        subtasks: snapshot.subtasks,
        events: snapshot.events,
      }),

    async pushOperation(token, taskId, operationId, baseRevision, task, rewrite) {
      try {
        return { result: await client.postOperation(token, taskId, operationId, baseRevision, task), payload: task };
      } catch (error) {
        if (task === null || !isOrderingRejection(error)) throw error;
      }
      const copy = withoutSortOrders(task);
      await rewrite(JSON.stringify(copy));
      return { result: await client.postOperation(token, taskId, operationId, baseRevision, copy), payload: copy };
    },
  };
  return client;
}

export const syncClient: SyncClient = createSyncClient();
