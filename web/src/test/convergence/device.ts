import { AsyncLocalStorage } from 'node:async_hooks';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTransport, type SqlDatabase, type Transport } from '../../native';
import { createLocalDatabase, type LocalDatabase } from '../../board/LocalDatabase';
import type { Task } from '../../board/types';
import { putLoadedTask } from '../../board/boardLogic';
import { loadTask } from '../../sync/syncStore';
import { createSyncClient } from '../../sync/syncClient';
import { createSyncEngine, type SyncEngine } from '../../sync/syncEngine';
import type { Account, TestServer } from '../syncDevices';
import { startTestHost, type TestHost } from '../testHost';

// A simulated device of the convergence runs: a test host (the real command
// table and SQL bridge) on a data folder of its own, the page's real
// LocalDatabase and SyncEngine over it, and the board's in-memory copy of the
// tasks. The host can be killed as a crash would and started again on the
// same folder. The page's modules reach the native side through one
// transport; a request goes to the device whose `run` it was made in, followed
// through every await of that work, so that another device's work running
// meanwhile never takes its reads.

const working = new AsyncLocalStorage<SimDevice>();
const routing: Transport = (cmd, args) => {
  const device = working.getStore();
  if (!device) return Promise.reject(new Error('no active device'));
  return device.call(cmd, args);
};

/** A push of one task operation as the client sends it. */
export interface SentOperation {
  operation_id: string;
  base_revision: number;
  task: Record<string, unknown> | null;
}

/**
 * What a run's observer sees of a device: every command to the host before
 * it is sent and after its reply, and every pushed operation as it is sent.
 * The convergence oracle follows what each device learnt from these.
 */
export interface DeviceObserver {
  before?(cmd: string, args: Record<string, unknown>): void | Promise<void>;
  after?(cmd: string, args: Record<string, unknown>, ok: boolean): void | Promise<void>;
  pushing?(taskId: string, operation: SentOperation): void;
  /**
   * Before a read of the SQL bridge that the page issues while it waits on
   * nothing else of the host: a point where the page's own work is suspended
   * on the event loop and a save of the user can land. Reads issued in the
   * same turn (one `Promise.all`) go out after it, in their order; the host
   * requests made by this callback itself go out at once.
   */
  reading?(): Promise<void>;
}

const SELECT = 'plugin:sql|select';

/** The commands an observer is told about; the SQL bridge's requests are not. */
const OBSERVED = new Set([
  'acknowledge_sync_operation',
  'rebase_push_conflict',
  'save_push_conflict',
  'apply_pulled_change',
  'resolve_sync_conflict',
]);

export interface SimDevice {
  readonly name: string;
  readonly account: Account;
  readonly dataHome: string;
  host: TestHost;
  db: LocalDatabase;
  engine: SyncEngine;
  /** The board's copy of the tasks: changed in place by edits, reloaded only where the page reloads it. */
  board: Task[];
  /** The account file's URL once the space was prepared. */
  accountUrl: string | null;
  /** The requests this device's client sent, counted for the crash trials. */
  requestCount: number;
  /** Those requests as "METHOD path?query". */
  requests: string[];
  /** Requests sent to the host so far; `onHostCall` sees each one after it is sent. */
  hostCalls: number;
  onHostCall: ((count: number) => void) | null;
  observer: DeviceObserver | null;
  /** One request to the host (commands and the SQL bridge go through here). */
  call(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  run<T>(work: () => Promise<T>): Promise<T>;
  current(): SqlDatabase;
  select<T = Record<string, unknown>>(query: string, values?: unknown[]): Promise<T[]>;
  reloadBoard(): Promise<void>;
  /** Puts one task as the file holds it into the board, as the page does after each write of server changes. */
  showWrittenTask(taskId: string): Promise<void>;
  /** Opens this device's account space (prepared on the first call) and makes it current. */
  openAccountSpace(): Promise<void>;
  /** Opens notes.db, the local space, and makes it current. */
  openLocalSpace(): Promise<void>;
  /** Kills the host (SIGKILL) and starts a new one on the same data folder. */
  crashAndRestart(): Promise<void>;
  kill(): Promise<void>;
  /** Ends the host as a quit would (it finishes its work and exits) and keeps its data folder. */
  close(): Promise<void>;
  start(): Promise<void>;
  stop(): Promise<void>;
}

export async function createSimDevice(name: string, server: TestServer, account: Account): Promise<SimDevice> {
  setTransport(routing);
  const dataHome = await mkdtemp(join(tmpdir(), `norvel-sim-${name}-`));
  const client = createSyncClient({
    baseUrl: server.url,
    fetch: (input, init) => {
      device.requestCount += 1;
      const path = String(input).slice(server.url.length);
      device.requests.push(`${init?.method ?? 'GET'} ${path}`);
      const pushed = /^\/v1\/tasks\/([^/]+)\/operations$/.exec(path);
      if (pushed && init?.method === 'POST' && device.observer?.pushing)
        device.observer.pushing(pushed[1], JSON.parse(String(init.body)) as SentOperation);
      return fetch(input, init);
    },
  });

  const newEngine = (db: LocalDatabase) =>
    createSyncEngine({ database: db, client, invoke: (cmd, args) => device.call(cmd, args ?? {}) as never });

  const run = async <T>(work: () => Promise<T>): Promise<T> => working.run(device, work);

  // Requests sent and not answered yet; a read gate holds the requests made
  // while the reading callback runs, except the callback's own.
  let outstanding = 0;
  let gate: Promise<void> | null = null;
  let insideGate = false;
  const send = (cmd: string, args: Record<string, unknown>) => {
    const reply = device.host.transport(cmd, args);
    device.hostCalls += 1;
    device.onHostCall?.(device.hostCalls);
    outstanding += 1;
    const settled = () => {
      outstanding -= 1;
    };
    reply.then(settled, settled);
    return reply;
  };
  const dispatch = (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    const observer = device.observer;
    if (!observer || !OBSERVED.has(cmd)) return send(cmd, args);
    return (async () => {
      await observer.before?.(cmd, args);
      let value: unknown;
      try {
        value = await send(cmd, args);
      } catch (error) {
        await observer.after?.(cmd, args, false);
        throw error;
      }
      await observer.after?.(cmd, args, true);
      return value;
    })();
  };

  const firstHost = await startTestHost({ timeZone: 'UTC', dataHome });
  const firstDb = createLocalDatabase();
  const device: SimDevice = {
    name,
    account,
    dataHome,
    host: firstHost,
    db: firstDb,
    engine: newEngine(firstDb),
    board: [],
    accountUrl: null,
    requestCount: 0,
    requests: [],
    hostCalls: 0,
    onHostCall: null,
    observer: null,
    call(cmd, args) {
      if (insideGate) return dispatch(cmd, args);
      if (gate) return gate.then(() => dispatch(cmd, args));
      const reading = device.observer?.reading;
      if (!reading || cmd !== SELECT || outstanding > 0) return dispatch(cmd, args);
      gate = (async () => {
        // The rest of the turn first: requests issued with this one queue behind the gate.
        await new Promise((done) => setImmediate(done));
        insideGate = true;
        try {
          await reading();
        } finally {
          insideGate = false;
          gate = null;
        }
      })();
      return gate.then(() => dispatch(cmd, args));
    },
    run,
    current() {
      const db = device.db.currentDatabase();
      if (!db) throw new Error(`device ${name} has no open database`);
      return db;
    },
    select: (query, values = []) => run(() => device.current().select(query, values)),
    async reloadBoard() {
      device.board = await run(() => device.db.loadTasks());
    },
    async showWrittenTask(taskId) {
      putLoadedTask(device.board, taskId, await run(() => loadTask(device.current(), taskId)));
    },
    async openAccountSpace() {
      await run(async () => {
        const status = (await device.call('prepare_account_space', { accountId: account.id })) as {
          databaseUrl: string;
        };
        device.accountUrl = status.databaseUrl;
        await device.db.switchDatabase(await device.db.openSpaceDatabase(status.databaseUrl));
      });
      await device.reloadBoard();
    },
    async openLocalSpace() {
      await run(() => device.db.openLocalDatabase());
      await device.reloadBoard();
    },
    async kill() {
      await device.host.kill();
    },
    async close() {
      await device.host.stop();
    },
    async start() {
      device.host = await startTestHost({ timeZone: 'UTC', dataHome });
      device.db = createLocalDatabase();
      device.engine = newEngine(device.db);
    },
    async crashAndRestart() {
      await device.kill();
      await device.start();
    },
    async stop() {
      await device.host.stop();
      await rm(dataHome, { recursive: true, force: true });
    },
  };
  return device;
}
