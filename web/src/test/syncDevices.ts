import { AsyncLocalStorage } from 'node:async_hooks';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { setTransport, type Transport } from '../native';
import { createLocalDatabase, type LocalDatabase } from '../board/LocalDatabase';
import type { Task } from '../board/types';
import { createSyncClient, type SyncClient } from '../sync/syncClient';
import { createSyncEngine, type SyncEngine } from '../sync/syncEngine';
import { startTestHost, type TestHost } from './testHost';

// Devices for sync tests: each is a test host (the real command table and
// SQL bridge) with an account space of its own, driven by the page's real
// sync engine against the loopback test server of tests/server. The page's
// modules reach the native side through one transport; a request goes to the
// host of the device whose `run` it was made in, followed through every await
// of that work, so two devices' work may interleave.

// A bundled copy (the benchmark) names the module through the environment.
const serverModule = () =>
  process.env.NORVEL_TEST_SERVER_MODULE ?? resolve(import.meta.dirname, '../../../tests/server/server.mjs');

const NOW = '2026-12-13T08:00:00.000Z';

/** A new task of the board's shape, created at a fixed time. */
export function newTask(title: string, over: Partial<Task> = {}): Task {
  return {
    id: crypto.randomUUID(),
    title,
    body: '',
    category: null,
    due_date: null,
    scheduled_date: null,
    important: 0,
    urgent: 0,
    completed: 0,
    sort_order: 0,
    created_at: NOW,
    updated_at: NOW,
    subtasks: [],
    ...over,
  };
}

/** Whether the test server's code is there (it lives in tests/server). */
export function syncServerAvailable(): boolean {
  return existsSync(serverModule());
}

/**
 * Whether the test host serves the account and sync commands; a build from
 * before they were written answers that they are not available.
 */
export async function nativeSyncAvailable(): Promise<boolean> {
  const host = await startTestHost();
  try {
    const probes: [string, Record<string, unknown>][] = [
      ['prepare_account_space', { accountId: '00000000-0000-4000-8000-000000000000' }],
      [
        'save_remote_history_snapshot',
        {
          accountId: '00000000-0000-4000-8000-000000000001',
          deviceId: 'x',
          revision: 1,
          checksum: 'x',
          snapshotPayload: {},
          updatedAt: 'x',
        },
      ],
    ];
    for (const [cmd, args] of probes) {
      const reply = await host.transport(cmd, args).then(
        () => '',
        (error: unknown) => String(error),
      );
      if (reply.includes('is not available in this build')) return false;
    }
    return true;
  } finally {
    await host.stop();
  }
}

export interface TestServer {
  url: string;
  close(): Promise<void>;
  reset(): void;
  state: { config: Record<string, unknown> };
}

/** The test server on a free loopback port, with the given switches. */
export async function startSyncServer(config: Record<string, unknown> = {}): Promise<TestServer> {
  const module = (await import(/* @vite-ignore */ pathToFileURL(serverModule()).href)) as {
    startServer(options: Record<string, unknown>): Promise<TestServer>;
  };
  return module.startServer({ port: 0, ...config });
}

/** A request to the server's test-only endpoints. */
export async function control<T = unknown>(
  server: TestServer,
  method: string,
  path: string,
  body?: unknown,
): Promise<T> {
  const response = await fetch(`${server.url}/__test/${path}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} /__test/${path}: ${response.status} ${text}`);
  return (text === '' ? null : JSON.parse(text)) as T;
}

export interface Account {
  id: string;
  username: string;
  access_token: string;
}

export function createAccount(server: TestServer, username = 'alice'): Promise<Account> {
  return control<Account>(server, 'POST', 'accounts', { username, password: 'correct horse battery' });
}

const working = new AsyncLocalStorage<TestHost>();
const routing: Transport = (cmd, args) => {
  const host = working.getStore();
  if (!host) return Promise.reject(new Error('no active device'));
  return host.transport(cmd, args);
};

export interface Device {
  name: string;
  host: TestHost;
  db: LocalDatabase;
  engine: SyncEngine;
  client: SyncClient;
  account: Account;
  /** Requests this device's client sent, as "METHOD path". */
  requests: string[];
  /** Runs `work` with this device's native side. */
  run<T>(work: () => Promise<T>): Promise<T>;
  sync(hooks?: Parameters<SyncEngine['syncAll']>[2]): ReturnType<SyncEngine['syncAll']>;
  tasks(): Promise<Task[]>;
  task(id: string): Promise<Task | undefined>;
  select<T = Record<string, unknown>>(query: string, values?: unknown[]): Promise<T[]>;
  stop(): Promise<void>;
}

export async function startDevice(name: string, server: TestServer, account: Account): Promise<Device> {
  setTransport(routing);
  const host = await startTestHost({ timeZone: 'UTC' });
  const db = createLocalDatabase();
  const requests: string[] = [];
  const client = createSyncClient({
    baseUrl: server.url,
    fetch: (input, init) => {
      requests.push(`${init?.method ?? 'GET'} ${String(input).slice(server.url.length)}`);
      return fetch(input, init);
    },
  });
  const engine = createSyncEngine({
    database: db,
    client,
    invoke: (cmd, args) => host.transport(cmd, args ?? {}) as never,
  });
  const run = async <T>(work: () => Promise<T>): Promise<T> => working.run(host, work);
  await run(async () => {
    const status = await host.transport('prepare_account_space', { accountId: account.id });
    const url = (status as { databaseUrl: string }).databaseUrl;
    await db.switchDatabase(await db.openSpaceDatabase(url));
  });
  return {
    name,
    host,
    db,
    engine,
    client,
    account,
    requests,
    run,
    sync: (hooks) => run(() => engine.syncAll(account.id, account.access_token, hooks)),
    tasks: () => run(() => db.loadTasks()),
    task: async (id) => (await run(() => db.loadTasks())).find((task) => task.id === id),
    select: (query, values = []) => run(() => db.currentDatabase()!.select(query, values)),
    async stop() {
      await host.stop();
    },
  };
}
