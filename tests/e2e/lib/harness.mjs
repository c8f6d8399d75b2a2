// The shared launcher of the end-to-end tests: the real program under the
// X server and window manager that run.sh started, each launch with a home
// of its own, driven through WebKitWebDriver.
//
//   const app = await launch('my-test');
//   await app.call('plugin:window|outer_size', { label: 'main' });
//   await app.quit();
//
// Screenshots and logs go to $NORVEL_E2E_ARTIFACTS.
import { execFile, spawn } from 'node:child_process';
import { lstatSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, existsSync, writeFileSync, chmodSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Builder } from 'selenium-webdriver';

const here = dirname(fileURLToPath(import.meta.url));
export const PROGRAM = process.env.NORVEL_PROGRAM;
export const ARTIFACTS = process.env.NORVEL_E2E_ARTIFACTS ?? tmpdir();
export const OWN_ORIGIN = 'norvel://localhost';
const RECORDER = join(here, 'exit-recorder.sh');
const run = promisify(execFile);

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * A wait ends on what it waits for; its limit only ends a wait that would
 * never end. A busy two-core machine can take many times the usual time, so
 * no wait gives up before this, whatever limit it names.
 */
export const HANG_LIMIT_MS = 60000;

/** Polls fn until it returns a truthy value; throws once the limit (at least HANG_LIMIT_MS) has passed. */
export async function waitFor(fn, { timeout = HANG_LIMIT_MS, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + Math.max(timeout, HANG_LIMIT_MS);
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

/** A temporary home with the XDG folders the program and WebKit use. */
export function makeHome() {
  const dir = mkdtempSync(join(tmpdir(), 'norvel-e2e-'));
  const env = {
    HOME: dir,
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_RUNTIME_DIR: join(dir, 'run'),
  };
  for (const folder of Object.values(env)) mkdirSync(folder, { recursive: true });
  chmodSync(env.XDG_RUNTIME_DIR, 0o700);
  return { dir, env };
}

/** What look returns, or undefined when what it looks at was removed meanwhile. */
function unlessGone(look) {
  try {
    return look();
  } catch (error) {
    if (error.code === 'ENOENT') return undefined;
    throw error;
  }
}

/**
 * The folder and every folder and file beneath it, links not followed, as
 * { path, kind, mode }. The program may be running: what it removes between
 * the listing and the look (a SQLite journal, a cache entry) is left out. The
 * folder itself must be there.
 */
export function entriesUnder(folder) {
  const entries = [{ path: folder, kind: 'folder', mode: lstatSync(folder).mode & 0o777 }];
  for (const entry of unlessGone(() => readdirSync(folder, { withFileTypes: true })) ?? []) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) {
      entries.push(...(unlessGone(() => entriesUnder(path)) ?? []));
    } else if (entry.isFile()) {
      const stat = unlessGone(() => lstatSync(path));
      if (stat) entries.push({ path, kind: 'file', mode: stat.mode & 0o777 });
    }
  }
  return entries;
}

/**
 * The files under the folder whose bytes contain the text. The program may
 * be running: a file it removes between the listing and the read (a SQLite
 * journal, a cache entry) holds nothing.
 */
export function filesHolding(folder, text) {
  return entriesUnder(folder)
    .filter((entry) => entry.kind === 'file' && unlessGone(() => readFileSync(entry.path).includes(text)))
    .map((entry) => entry.path);
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

/** Runs a command; resolves with its output (never rejects on an exit code). */
export async function sh(file, args = [], options = {}) {
  try {
    const { stdout, stderr } = await run(file, args, options);
    return { code: 0, stdout, stderr };
  } catch (error) {
    return { code: error.code ?? 1, stdout: error.stdout ?? '', stderr: error.stderr ?? '' };
  }
}

/**
 * Rows of a query on one of the program's database files, as objects. The
 * running program may hold the file's write lock for a moment (a sync run, a
 * save), so the reader waits for it as the program's own connections do;
 * an error fails the test instead of reading as no rows.
 */
export async function sqliteRows(file, sql) {
  const result = await sh('sqlite3', ['-cmd', `.timeout ${HANG_LIMIT_MS}`, '-json', file, sql]);
  if (result.code !== 0) throw new Error(`sqlite3 failed on ${file}: ${result.stderr.trim()}`);
  return result.stdout.trim() ? JSON.parse(result.stdout) : [];
}

/**
 * Holds the write lock of one of the program's database files from another
 * process, waiting for the program's own writes first, until the returned
 * function is called: the program's writes wait meanwhile.
 */
export async function holdWriteLock(file) {
  const cli = spawn('sqlite3', ['-cmd', `.timeout ${HANG_LIMIT_MS}`, file], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  cli.stdout.on('data', (d) => (out += d));
  cli.stdin.write("BEGIN IMMEDIATE;\nSELECT 'locked';\n");
  await waitFor(() => out.includes('locked'), { what: 'the lock' });
  const ended = new Promise((resolve) => cli.on('exit', resolve));
  // A test that fails while it holds the lock never releases it: the holder
  // must not keep the test file's process, and so the whole run, waiting.
  // When that process ends, the holder reads the end of its input and ends.
  const held = [cli, cli.stdin, cli.stdout];
  for (const handle of held) handle.unref();
  return async () => {
    for (const handle of held) handle.ref();
    cli.stdin.end('COMMIT;\n.quit\n');
    await ended;
  };
}

/** Starts the program directly (no driver); resolves when it ends. */
export function runProgram({ args = [], env = {}, home = makeHome(), timeout = 60000 } = {}) {
  return new Promise((resolve) => {
    const child = spawn(PROGRAM, args, {
      env: { ...process.env, ...home.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
    const started = Date.now();
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr, ms: Date.now() - started });
    });
  });
}

/** Saves the whole X screen as a PNG in the artefact folder. */
export async function screenshotScreen(name) {
  const file = join(ARTIFACTS, `${name}.png`);
  await sh('import', ['-window', 'root', file]);
  return file;
}

/** The page of the program's own origin without the application. */
export const BLANK_PAGE = '/e2e/blank.html';

/**
 * Launches the program under WebDriver and loads a page of its origin: the
 * application's own page by default, BLANK_PAGE for tests of the shell alone,
 * or nothing at all (page: null).
 */
export async function launch(name, { args = [], home = makeHome(), env = {}, page = '/index.html' } = {}) {
  const port = await freePort();
  const record = join(home.dir, 'program');
  // A home used again for a restart still holds the previous run's record:
  // its exit code would answer for the new program at once.
  forgetRun(record);
  const driverEnv = { ...process.env, ...home.env, ...env, NORVEL_E2E_RECORD: record };
  const driverLog = join(ARTIFACTS, `${name}-driver.log`);
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: driverEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  driverProcess.stdout.on('data', (d) => (log += d));
  driverProcess.stderr.on('data', (d) => (log += d));
  const driverExited = new Promise((resolve) => driverProcess.on('exit', resolve));

  const server = `http://127.0.0.1:${port}`;
  await waitFor(async () => {
    try {
      return (await fetch(`${server}/status`)).ok;
    } catch {
      return false;
    }
  }, { timeout: 10000, what: 'WebKitWebDriver' });

  const launchedAt = Date.now();
  let driver;
  try {
    driver = await new Builder()
      .usingServer(server)
      .withCapabilities({
        browserName: 'norvel',
        'webkitgtk:browserOptions': { binary: RECORDER, args: [PROGRAM, '--automation', ...args] },
      })
      .build();
  } catch (error) {
    // No session: the driver and the program it may have started go too.
    driverProcess.kill('SIGTERM');
    await driverExited;
    writeFileSync(driverLog, log);
    await stopRecordedProgram(record);
    throw error;
  }
  const app = new LaunchedApp({ name, driver, driverProcess, driverExited, home, record, launchedAt, getLog: () => log, driverLog });
  if (page !== null) {
    await driver.get(`${OWN_ORIGIN}${page}`);
    await waitFor(
      async () => (await driver.executeScript('return location.href + "|" + document.readyState')) ===
        `${OWN_ORIGIN}${page}|complete`,
      { timeout: 10000, what: 'the page' },
    );
  }
  return app;
}

/** Ends the program of a launch, by the process id it recorded, and waits for it. */
async function stopRecordedProgram(record) {
  if (!existsSync(`${record}.pid`)) return;
  const pid = Number(readFileSync(`${record}.pid`, 'utf8'));
  const gone = () => {
    try {
      process.kill(pid, 0);
      return existsSync(`${record}.exit`);
    } catch {
      return true;
    }
  };
  if (gone()) return;
  process.kill(pid, 'SIGTERM');
  await waitFor(gone, { timeout: 10000, what: 'the program to end' }).catch(() => {});
}

/** Removes the process id and exit code a launch on this record left. */
function forgetRun(record) {
  for (const file of [`${record}.pid`, `${record}.exit`]) rmSync(file, { force: true });
}

export class LaunchedApp {
  constructor({ name, driver, driverProcess, driverExited, home, record, launchedAt, getLog, driverLog }) {
    Object.assign(this, { name, driver, driverProcess, driverExited, home, record, launchedAt, getLog, driverLog });
    this.closed = false;
  }

  get pid() {
    return Number(readFileSync(`${this.record}.pid`, 'utf8'));
  }

  /** The program's exit code once it has ended, else null. */
  exitCode() {
    const file = `${this.record}.exit`;
    return existsSync(file) ? Number(readFileSync(file, 'utf8')) : null;
  }

  async waitForExit(timeout = 10000) {
    await waitFor(() => this.exitCode() !== null, { timeout, what: 'the program to end' });
    return this.exitCode();
  }

  /** Invokes a command or shell operation from the page; {ok, value} or {ok: false, error}. */
  invoke(cmd, args = {}) {
    return this.driver.executeAsyncScript(
      `const [cmd, args, done] = arguments;
       window.webkit.messageHandlers.norvel.postMessage({ cmd, args }).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, error: error instanceof Error ? error.message : String(error) }));`,
      cmd,
      args,
    );
  }

  /** Like invoke, but resolves with the value and throws the error text. */
  async call(cmd, args = {}) {
    const result = await this.invoke(cmd, args);
    if (!result.ok) throw new Error(result.error);
    return result.value;
  }

  window(op, args = {}) {
    return this.call(`plugin:window|${op}`, { label: 'main', ...args });
  }

  /**
   * Listens in the page for the named events and records what arrives; the
   * page's own dispatcher, if any, keeps working for its own listeners.
   */
  async recordEvents(names, target = { kind: 'Any' }) {
    await this.driver.executeScript(`
      if (!window.__e2eEvents) {
        window.__e2eEvents = [];
        const own = window.__norvelIpc;
        window.__norvelIpc = {
          dispatch(handler, message) {
            if (handler >= 900000) window.__e2eEvents.push(message);
            else if (own) own.dispatch(handler, message);
          },
        };
      }`);
    const ids = [];
    for (const [i, event] of names.entries()) {
      ids.push(await this.call('plugin:event|listen', { event, target, handler: 900000 + i }));
    }
    return ids;
  }

  events() {
    return this.driver.executeScript('return window.__e2eEvents || []');
  }

  async waitForEvents(count, timeout = 5000) {
    return waitFor(async () => {
      const events = await this.events();
      return events.length >= count ? events : null;
    }, { timeout, what: `${count} events` });
  }

  /** The X window of "main" (the program's largest top-level window). */
  async xWindow() {
    const found = await sh('xdotool', ['search', '--all', '--pid', String(this.pid), '--name', '^Norvel$']);
    let best = null;
    for (const id of found.stdout.split('\n').filter(Boolean)) {
      const info = await sh('xwininfo', ['-id', id]);
      const width = Number(/Width: (\d+)/.exec(info.stdout)?.[1] ?? 0);
      const height = Number(/Height: (\d+)/.exec(info.stdout)?.[1] ?? 0);
      if (!best || width * height > best.area) best = { id, area: width * height };
    }
    return best?.id ?? null;
  }

  /** Map state of the window as X reports it: true while viewable. */
  async isViewable() {
    const id = await this.xWindow();
    if (!id) return false;
    const info = await sh('xwininfo', ['-id', id]);
    return /Map State: IsViewable/.test(info.stdout);
  }

  async xprop(property) {
    const id = await this.xWindow();
    return (await sh('xprop', ['-id', id, property])).stdout;
  }

  /** Saves what the view shows (WebDriver) and the whole screen. */
  async screenshot(label) {
    const base = `${this.name}-${label}`;
    const png = await this.driver.takeScreenshot();
    writeFileSync(join(ARTIFACTS, `${base}-view.png`), png, 'base64');
    await screenshotScreen(`${base}-screen`);
  }

  /** Ends the session (the view closes, so the window goes) and the driver. */
  async quit() {
    if (this.closed) return;
    this.closed = true;
    try {
      await this.driver.quit();
    } catch {
      // The window may be gone already.
    }
    this.driverProcess.kill('SIGTERM');
    await this.driverExited;
    writeFileSync(this.driverLog, this.getLog());
  }
}
