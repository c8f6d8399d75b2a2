// Updates in the real window against a feed served by the test on the
// loopback interface: the package is the installer the build made, signed
// with a key pair made for this run as publish.sh signs a release (which it
// refuses to do for this test build). The program poses as version 0.6.9
// (a switch of test builds), so the built 0.7.0 is the newer version.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, until } from 'selenium-webdriver';
import { click, closeStartupDialogs, present } from './lib/app.mjs';
import { HANG_LIMIT_MS, launch, makeHome, screenshotScreen, sh, sleep, sqliteRows, waitFor } from './lib/harness.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const buildDir = process.env.NORVEL_BUILD_DIR ?? join(root, 'build');
const PACKAGE = join(buildDir, 'installer', 'norvel-0.7.0-linux-x86_64.run');
const FEED_PATH = '/updates/linux-x86_64/latest.json';

let work;
let server;
let base;
let pubkey;
let signedManifest;
/**
 * What the feed answers: {status, body} for the manifest, or {stream} for a
 * reply that never ends ("endless"), announces far more than it sends
 * ("huge") or trickles ("trickle").
 */
let feed = { status: 204, body: '' };

/** How often each path was asked for. */
const asked = {};

/** Never more than this of an endless reply, so the test ends whatever the program does. */
const STREAM_LIMIT = 512 * 1024 * 1024;

/** Sends an unending reply: chunks as fast as the program takes them, up to STREAM_LIMIT. */
function pour(response, headers) {
  response.writeHead(200, headers);
  const chunk = Buffer.alloc(64 * 1024, 0x20);
  let sent = 0;
  const pump = () => {
    while (!response.destroyed && sent < STREAM_LIMIT) {
      sent += chunk.length;
      if (!response.write(chunk)) return response.once('drain', pump);
    }
    response.end();
  };
  pump();
}

/** A byte every half second, for a minute at most. */
function trickle(response) {
  response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': 120 });
  let sent = 0;
  const timer = setInterval(() => {
    if (response.destroyed || sent >= 120) {
      clearInterval(timer);
      return response.end();
    }
    response.write(' ');
    sent += 1;
  }, 500);
}

function stream(kind, response) {
  if (kind === 'endless') return pour(response, { 'Content-Type': 'application/json' });
  if (kind === 'huge') return pour(response, { 'Content-Type': 'application/json', 'Content-Length': 2 ** 40 });
  return trickle(response);
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'norvel-feed-'));
  const run = async (file, args) => {
    const result = await sh(file, args);
    assert.equal(result.code, 0, `${file} ${args.join(' ')}: ${result.stderr}`);
  };
  await run('minisign', ['-G', '-W', '-p', join(work, 'key.pub'), '-s', join(work, 'key.sec')]);
  pubkey = readFileSync(join(work, 'key.pub')).toString('base64');

  server = createServer((request, response) => {
    asked[request.url] = (asked[request.url] ?? 0) + 1;
    if (request.url === FEED_PATH) {
      if (feed.stream) return stream(feed.stream, response);
      response.writeHead(feed.status, { 'Content-Type': 'application/json' });
      response.end(feed.body);
      return;
    }
    if (request.url === '/endless.run') return pour(response, {});
    if (request.url === '/oversized.run') return pour(response, { 'Content-Length': 2 ** 40 });
    const file = join(work, 'feed', request.url.slice(1));
    if (!request.url.endsWith('.run') || !existsSync(file)) {
      response.writeHead(404);
      response.end();
      return;
    }
    // Sent slowly, in twenty parts, so the page shows the download going on.
    const bytes = readFileSync(file);
    response.writeHead(200, { 'Content-Length': bytes.length });
    const part = Math.ceil(bytes.length / 20);
    let offset = 0;
    const next = () => {
      if (offset >= bytes.length) return response.end();
      response.write(bytes.subarray(offset, offset + part));
      offset += part;
      setTimeout(next, 60);
    };
    next();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;

  const name = basename(PACKAGE);
  const served = join(work, 'feed', name);
  mkdirSync(dirname(served), { recursive: true });
  copyFileSync(PACKAGE, served);
  await run('minisign', ['-S', '-s', join(work, 'key.sec'), '-m', served, '-t', `timestamp:1\tfile:${name}\tversion:0.7.0`]);
  const signature = readFileSync(`${served}.minisig`).toString('base64');
  signedManifest = JSON.stringify(
    {
      version: '0.7.0',
      pub_date: '2026-12-13T18:00:00Z',
      platforms: { 'linux-x86_64-run': { url: `${base}/${name}`, signature } },
    },
    null,
    2,
  );
});

after(() => {
  server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const env = () => ({
  NORVEL_TEST_UPDATE_ENDPOINT: `${base}/updates/{{target}}-{{arch}}/latest.json`,
  NORVEL_TEST_UPDATE_PUBKEY: pubkey,
  NORVEL_TEST_RUNNING_VERSION: '0.6.9',
});

const find = (app, selector) => app.driver.wait(until.elementLocated(By.css(selector)), HANG_LIMIT_MS);
const textOf = (app, selector) =>
  app.driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null', selector);

async function waitForText(app, selector, expected, timeout = 15000) {
  await waitFor(async () => (await textOf(app, selector)) === expected, { timeout, what: `${selector} to read ${expected}` });
}

async function checkFromSettings(app) {
  await click(app, '.account-entry[aria-label="设置与我的"]');
  await click(app, '[role="menuitem"]', '设置');
  await click(app, '.confirm-return', '检查更新');
}

const prefix = (home) => join(home.dir, '.local', 'opt', 'norvel');

/** The process ids whose program file is the installed one. */
function installedProcesses(home) {
  const program = join(prefix(home), 'bin', 'norvel');
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === program) pids.push(Number(entry));
    } catch {
      // Gone, or not ours to read.
    }
  }
  return pids;
}

test('no newer version and a bad signature: the dialog says so and nothing is installed', async () => {
  feed = { status: 204, body: '' };
  const app = await launch('updates-none', { env: env() });
  try {
    await closeStartupDialogs(app);
    await sleep(500);
    assert.equal(await present(app, '.update-entry'), false, 'no entry after a 204');

    await checkFromSettings(app);
    await waitForText(app, '.update-dialog [role="status"]', '已是最新版本');
    assert.equal(await present(app, '.update-dialog .confirm-return'), false);
    await click(app, '.update-dialog .confirm-cancel', '关闭');

    feed = { status: 200, body: signedManifest.replace('"version": "0.7.0"', '"version": "0.6.9"') };
    await click(app, '.confirm-return', '检查更新');
    await waitForText(app, '.update-dialog [role="status"]', '已是最新版本');
    assert.equal(await present(app, '.update-entry'), false, 'no entry for the running version');
    await click(app, '.update-dialog .confirm-cancel', '关闭');

    // The manifest's signature belongs to other bytes.
    const other = join(work, 'other');
    await sh('sh', ['-c', `echo other > '${other}' && minisign -S -s '${join(work, 'key.sec')}' -m '${other}' -t 'version:0.7.0'`]);
    const badSignature = readFileSync(`${other}.minisig`).toString('base64');
    feed = { status: 200, body: signedManifest.replace(/"signature": "[^"]*"/, `"signature": "${badSignature}"`) };
    await click(app, '.confirm-return', '检查更新');
    await waitForText(app, '.update-dialog .confirm-description', '可用版本 0.7.0');
    assert.equal(await present(app, '.update-entry'), true);
    await click(app, '.update-dialog .confirm-return', '更新并重启');
    await waitForText(app, '.update-dialog .settings-error', '下载或校验更新失败，请稍后重试。', 30000);
    await app.screenshot('bad-signature');
    assert.equal(existsSync(prefix(app.home)), false, 'nothing installed');
    assert.equal(app.exitCode(), null, 'the program goes on');

    // A package downloaded but never installed (the guard refused it) goes
    // with the program.
    feed = { status: 200, body: signedManifest };
    await click(app, '.update-dialog .confirm-cancel');
    await click(app, '.settings-close');
    await click(app, '.add-task');
    await find(app, '.editor input.text-field');
    await app.driver.executeScript('document.querySelector(".update-entry").click()');
    await click(app, '.update-dialog .confirm-return', '更新并重启');
    await waitForText(app, '.update-dialog .settings-error', '请先保存或关闭正在编辑的任务。', 30000);
    const packages = () => readdirSync(app.home.env.XDG_RUNTIME_DIR).filter((name) => name.startsWith('norvel-update-'));
    assert.equal(packages().length, 1, 'the downloaded package is kept while the program runs');
    await app.invoke('plugin:window|destroy', { label: 'main' }).catch(() => {});
    assert.equal(await app.waitForExit(), 0);
    assert.deepEqual(packages(), [], 'the package went with the program');
    assert.equal(app.getLog().includes('updates are off'), false, 'a program with a key takes updates');
  } finally {
    await app.quit();
  }
});

test('the silent check shows the entry; the update installs the new version, which starts with the data in place', async () => {
  feed = { status: 200, body: signedManifest };
  const app = await launch('updates-install', { env: env() });
  let restarted = [];
  try {
    await closeStartupDialogs(app);
    await click(app, '.add-task');
    await (await find(app, '.editor input.text-field')).sendKeys('survive the update');
    await click(app, '.editor .save', '保存');
    await waitFor(async () => !(await present(app, '.editor')), { what: 'the editor to close' });

    await waitFor(() => present(app, '.update-entry'), { timeout: 15000, what: 'the update entry' });
    assert.equal(await app.driver.executeScript('return document.querySelector(".update-dialog").open'), false);

    // With the composer open the guard refuses, after the download.
    await click(app, '.add-task');
    await find(app, '.editor input.text-field');
    await app.driver.executeScript('document.querySelector(".update-entry").click()');
    await waitForText(app, '.update-dialog .confirm-description', '可用版本 0.7.0');
    await click(app, '.update-dialog .confirm-return', '更新并重启');
    await waitForText(app, '.update-dialog .settings-error', '请先保存或关闭正在编辑的任务。', 30000);
    await app.screenshot('guard-refused');
    await click(app, '.update-dialog .confirm-cancel', '稍后');
    await click(app, '.editor .cancel');
    await waitFor(async () => !(await present(app, '.editor')), { what: 'the editor to close' });

    // The download shows its progress; then the program ends for the installer.
    await click(app, '.update-entry');
    await click(app, '.update-dialog .confirm-return', '更新并重启');
    const seen = new Set();
    await waitFor(async () => {
      const value = await app.driver
        .executeScript('const p = document.querySelector(".update-dialog progress"); return p && p.hasAttribute("value") ? p.value : null')
        .catch(() => null);
      if (value !== null) seen.add(value);
      return app.exitCode() !== null;
    }, { timeout: 60000, interval: 20, what: 'the program to end for the installer' });
    assert.equal(app.exitCode(), 0);
    assert.ok([...seen].some((v) => v > 0 && v < 100), `progress seen: ${[...seen]}`);

    restarted = await waitFor(() => {
      const pids = installedProcesses(app.home);
      return pids.length ? pids : null;
    }, { timeout: 20000, what: 'the installed version to start' });
    assert.equal(readFileSync(join(prefix(app.home), 'VERSION'), 'utf8').trim(), '0.7.0');
    await waitFor(async () => {
      const ids = await sh('xdotool', ['search', '--onlyvisible', '--pid', String(restarted[0]), '--name', '^Norvel$']);
      return ids.stdout.trim() !== '';
    }, { timeout: 20000, what: 'the new version\'s window' });
    // The new version draws its board.
    const shot = join(process.env.NORVEL_E2E_ARTIFACTS ?? tmpdir(), 'updates-install-restarted.png');
    await waitFor(async () => {
      await sh('import', ['-window', 'root', shot]);
      const mean = await sh('convert', [shot, '-format', '%[fx:mean]', 'info:']);
      return Number(mean.stdout) > 0.02;
    }, { timeout: 20000, interval: 500, what: 'the new version to draw its window' });

    const notes = join(app.home.env.XDG_DATA_HOME, 'local.tavlo.prototype', 'notes.db');
    assert.ok((await sqliteRows(notes, 'SELECT title FROM tasks')).some((row) => /survive the update/.test(row.title)));
    assert.equal(
      readdirSync(join(app.home.env.XDG_RUNTIME_DIR)).some((name) => name.startsWith('norvel-update-')),
      false,
      'the package was removed',
    );
  } finally {
    await app.quit();
    for (const pid of restarted) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        // Already gone.
      }
    }
  }
});

test('a program without an update key asks no feed, offers no check and says once in its log that updates are off', async () => {
  feed = { status: 200, body: signedManifest };
  const before = asked[FEED_PATH] ?? 0;
  // The feed and version of the other tests, but no key: as a build made
  // without one.
  const { NORVEL_TEST_UPDATE_PUBKEY: _key, ...keyless } = env();
  const app = await launch('updates-keyless', { env: keyless });
  try {
    await closeStartupDialogs(app);
    assert.deepEqual(await app.driver.executeScript('return window.__norvelShell'), { updateFeed: false });
    await click(app, '.account-entry[aria-label="设置与我的"]');
    await click(app, '[role="menuitem"]', '设置');
    await find(app, '.settings-close');
    assert.equal(
      await app.driver.executeScript('return [...document.querySelectorAll("button")].some((b) => b.textContent.includes("检查更新"))'),
      false,
      'the settings offer no update check',
    );
    await app.invoke('plugin:window|destroy', { label: 'main' }).catch(() => {});
    assert.equal(await app.waitForExit(), 0);
  } finally {
    await app.quit();
  }
  assert.equal(asked[FEED_PATH] ?? 0, before, 'the feed was asked');
  const said = app.getLog().split('\n').filter((line) => line === 'update: this build has no update key; updates are off');
  assert.equal(said.length, 1, app.getLog());
});

/** The program's resident memory now and its peak since the last reset, in MiB. */
function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const mib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status)[1]) / 1024;
  return { now: mib('VmRSS'), peak: mib('VmHWM') };
}

/** The most the program's resident memory may grow during one bad reply. */
const MEMORY_BOUND_MIB = 64;

/**
 * Runs one step of the dialog against a bad reply: the program's peak memory
 * is reset, the step asks for the path, and once it has the dialog is idle
 * again with the error line. Prints the memory and the time the step took.
 */
async function againstBadReply(app, name, path, act, error) {
  writeFileSync(`/proc/${app.pid}/clear_refs`, '5');
  const before = memory(app.pid);
  const count = asked[path] ?? 0;
  await act();
  await waitFor(() => (asked[path] ?? 0) > count, { timeout: 15000, what: `the request for ${path}` });
  const started = Date.now();
  await waitFor(async () => {
    const idle = await app.driver.executeScript(
      'return [...document.querySelectorAll(".update-dialog button")].every((b) => !b.disabled)',
    );
    return idle && (await textOf(app, '.update-dialog .settings-error')) === error;
  }, { timeout: 60000, interval: 100, what: `the dialog to show ${error}` });
  const after = memory(app.pid);
  const grew = after.peak - before.now;
  console.log(
    `${name}: over after ${((Date.now() - started) / 1000).toFixed(1)} s; the program's resident memory ` +
      `peaked at ${after.peak.toFixed(0)} MiB, ${grew.toFixed(1)} MiB above its ${before.now.toFixed(0)} MiB ` +
      `(bound: ${MEMORY_BOUND_MIB} MiB)`,
  );
  assert.ok(grew < MEMORY_BOUND_MIB, `${name}: grew by ${grew.toFixed(1)} MiB`);
}

test('endless, huge and trickling replies: the check and the download end with the dialog\'s error, memory stays bounded, no package is left', async () => {
  feed = { status: 200, body: signedManifest };
  const app = await launch('updates-bounded', { env: env() });
  try {
    await closeStartupDialogs(app);
    // The silent check has ended: a manual one now runs rather than joining it.
    await waitFor(() => present(app, '.update-entry'), { timeout: 15000, what: 'the update entry' });

    const checkFailed = '暂时无法检查更新，请稍后重试。';
    const later = () => click(app, '.update-dialog .confirm-cancel', '稍后');
    const checkAgain = () => click(app, '.confirm-return', '检查更新');
    feed = { stream: 'endless' };
    await againstBadReply(app, 'endless feed reply', FEED_PATH, () => checkFromSettings(app), checkFailed);
    await later();
    feed = { stream: 'huge' };
    await againstBadReply(app, 'huge feed reply', FEED_PATH, checkAgain, checkFailed);
    await later();
    // Ended by the check's 10 s limit.
    feed = { stream: 'trickle' };
    await againstBadReply(app, 'trickling feed reply', FEED_PATH, checkAgain, checkFailed);
    await app.screenshot('check-failed');

    // The update found at the start is still offered; its package never ends, or is announced too large.
    const downloadFailed = '下载或校验更新失败，请稍后重试。';
    const install = () => click(app, '.update-dialog .confirm-return', '更新并重启');
    feed = { status: 200, body: signedManifest.replace(/"url": "[^"]*"/, `"url": "${base}/endless.run"`) };
    await againstBadReply(app, 'endless package download', '/endless.run', install, downloadFailed);
    feed = { status: 200, body: signedManifest.replace(/"url": "[^"]*"/, `"url": "${base}/oversized.run"`) };
    await againstBadReply(app, 'package larger than the limit', '/oversized.run', install, downloadFailed);
    await app.screenshot('download-failed');

    assert.equal(app.exitCode(), null, 'the program goes on');
    assert.deepEqual(
      readdirSync(app.home.env.XDG_RUNTIME_DIR).filter((name) => name.startsWith('norvel-update-')),
      [],
      'no package file is left',
    );
  } finally {
    await app.quit();
  }
});

// The notice itself is the program's own Chinese sentence for the cause
// (checked in the updater's tests); the installer's English words go to the
// log only.
test('a failed update is told once at the next start, with the installer\'s words in the log', async () => {
  // A damaged package fails the update in the real installer; an older
  // installer's note holds its English reason alone.
  const damaged = join(work, 'damaged.run');
  writeFileSync(damaged, readFileSync(PACKAGE).subarray(0, -4096));
  const cases = [
    ['damaged package', 'damaged', 'the package is damaged'],
    ['older note', 'unknown cause', 'Norvel is still running; the update was not installed'],
  ];
  for (const [label, cause, words] of cases) {
    const home = makeHome();
    const data = join(home.env.XDG_DATA_HOME, 'local.tavlo.prototype');
    if (cause === 'damaged') {
      const result = await sh('sh', [damaged, '--passive', '--update'], { env: { ...process.env, ...home.env } });
      assert.notEqual(result.code, 0, 'the damaged package fails');
    } else {
      mkdirSync(data, { recursive: true });
      writeFileSync(join(data, 'update-failed'), `${words}\n`);
    }
    assert.equal(existsSync(join(data, 'update-failed')), true, `${label}: a note is left`);
    const app = await launch(`updates-failure-note-${cause.split(' ')[0]}`, { home });
    try {
      const dialog = await waitFor(async () => {
        const found = await sh('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid), '--name', '^Norvel 更新$']);
        return found.stdout.trim();
      }, { timeout: 20000, what: `${label}: the notice of the failed update` });
      assert.ok(dialog);
      await screenshotScreen(`updates-failure-note-${cause.split(' ')[0]}`);
      assert.equal(existsSync(join(data, 'update-failed')), false, `${label}: the note is taken`);
      assert.ok(
        app.getLog().includes(`the last update was not installed (${cause}): ${words}`),
        `${label}: the log holds the cause and the installer's words`,
      );
    } finally {
      await app.quit();
    }
  }
});
