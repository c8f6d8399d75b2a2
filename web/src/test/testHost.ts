import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import type { Transport } from '../native';

// Runs the real native side for front-end tests: the test host program
// answers the same requests as the shell (the command table and the SQL
// bridge) over standard input and output, one JSON request and one JSON reply
// per line (docs/bridge.md). Each host gets a data folder of its own.

const DEFAULT_HOST = resolve(import.meta.dirname, '../../../build/src/main/norvel-test-host');

/**
 * The host program to run: NORVEL_TEST_HOST when set (then it must exist),
 * else the default build output when it exists; null when neither, so that a
 * suite can say it was skipped.
 */
export function testHostProgram(): string | null {
  const configured = process.env.NORVEL_TEST_HOST;
  if (configured) {
    if (!existsSync(configured)) throw new Error(`NORVEL_TEST_HOST names a missing program: ${configured}`);
    return configured;
  }
  return existsSync(DEFAULT_HOST) ? DEFAULT_HOST : null;
}

export interface TestHost {
  /** A transport for web/src/native that sends every request to this host. */
  readonly transport: Transport;
  /** XDG_DATA_HOME of the host; its data folder is the application's folder below it. */
  readonly dataHome: string;
  readonly dataFolder: string;
  /** What the host wrote to standard error, for failure messages. */
  stderr(): string;
  /** Ends the host (closing its input lets it finish and exit) and removes its folders. */
  stop(): Promise<void>;
  /** Kills the host at once (SIGKILL) as a crash would, and keeps its folders for a restart. */
  kill(): Promise<void>;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

export interface TestHostOptions {
  /** The time zone of the host process (SQLite's 'localtime'). Default: the tests' own. */
  timeZone?: string;
  /** An existing XDG_DATA_HOME to run on (a restart after a crash); the caller removes it. */
  dataHome?: string;
}

export async function startTestHost(options: TestHostOptions = {}): Promise<TestHost> {
  const program = testHostProgram();
  if (!program) throw new Error(`no test host program: build ${DEFAULT_HOST} or set NORVEL_TEST_HOST`);
  const ownHome = !options.dataHome;
  const dataHome = options.dataHome ?? (await mkdtemp(join(tmpdir(), 'norvel-host-')));
  const child: ChildProcessWithoutNullStreams = spawn(program, [], {
    env: {
      ...process.env,
      XDG_DATA_HOME: dataHome,
      HOME: dataHome,
      TZ: options.timeZone ?? process.env.TZ ?? 'UTC',
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });

  let errors = '';
  // A host killed on purpose may die with requests still being written; its
  // exit rejects them.
  child.stdin.on('error', () => undefined);
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk: string) => (errors += chunk));

  const pending = new Map<number, Pending>();
  let nextId = 1;
  let ended: Error | null = null;

  const exited = new Promise<void>((done) => {
    child.on('exit', (code, signal) => {
      ended = new Error(`test host ended (code ${code}, signal ${signal}): ${errors.trim()}`);
      for (const request of pending.values()) request.reject(ended);
      pending.clear();
      done();
    });
  });
  child.on('error', (error) => {
    ended = error;
    for (const request of pending.values()) request.reject(error);
    pending.clear();
  });

  createInterface({ input: child.stdout }).on('line', (line) => {
    let reply: { id: number; ok: boolean; value?: unknown; error?: unknown };
    try {
      reply = JSON.parse(line);
    } catch {
      errors += `unreadable reply line: ${line}\n`;
      return;
    }
    const request = pending.get(reply.id);
    if (!request) return;
    pending.delete(reply.id);
    if (reply.ok) request.resolve(reply.value ?? null);
    else request.reject(reply.error);
  });

  const transport: Transport = (cmd, args) =>
    new Promise((resolve, reject) => {
      if (ended) {
        reject(ended);
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });

  return {
    transport,
    dataHome,
    dataFolder: join(dataHome, 'local.tavlo.prototype'),
    stderr: () => errors,
    async stop() {
      if (!ended) {
        child.stdin.end();
        // A host that does not end once its input has ended is stuck; a busy machine may still take long.
        const timer = setTimeout(() => child.kill('SIGKILL'), 60_000);
        await exited;
        clearTimeout(timer);
      }
      if (ownHome) await rm(dataHome, { recursive: true, force: true });
    },
    async kill() {
      if (!ended) {
        child.kill('SIGKILL');
        await exited;
      }
    },
  };
}
