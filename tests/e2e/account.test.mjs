// The account in the real window against the loopback test server, with the
// token in the Secret Service of the runner's private bus: registration with
// an invitation and an e-mail code, sign-in, the import of the local board
// after its preview, the sign-in restored at the next start, the sign-out
// back to the local space; a revoked token, an unreachable server, and no
// sign-in while the start-up check runs. After each run no file under the
// program's home holds the token.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { filesHolding, launch, makeHome, sqliteRows as sqlite, waitFor } from './lib/harness.mjs';
import { click, closeStartupAccountDialog, present, type, waitForBoard } from './lib/app.mjs';
import { startServerForBuild } from '../server/baseUrl.mjs';

let server;
before(async () => {
  server = await startServerForBuild();
});
after(async () => {
  await server?.close();
});

// The keyring lives as long as the whole run: no test leaves a token behind.
const launched = [];
afterEach(async () => {
  const app = launched.at(-1);
  if (app && !app.closed) await app.call('delete_account_token').catch(() => {});
  for (const each of launched.splice(0)) await each.quit().catch(() => {});
});

async function start(name, home) {
  const app = await launch(name, { home });
  launched.push(app);
  await waitForBoard(app);
  return app;
}

async function control(method, path, body) {
  const reply = await fetch(`${server.url}/__test/${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await reply.text();
  return text ? JSON.parse(text) : null;
}

function assertNoFileHolds(home, token) {
  assert.ok(token.length > 0);
  assert.deepEqual(filesHolding(home.dir, token), []);
}

const script = (app, source, ...args) => app.driver.executeScript(source, ...args);
const textOf = (app, selector) =>
  script(app, 'const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null', selector);
const dialogText = (app) => script(app, 'return document.querySelector(".account-dialog")?.textContent ?? ""');

async function closeGuide(app) {
  if (await present(app, '.welcome-footer button')) await click(app, '.welcome-footer button');
  await waitFor(async () => !(await present(app, '.welcome-backdrop')), { what: 'the guide to close' });
}

async function openAccountDialog(app) {
  await click(app, '.account-entry');
  await click(app, '.account-menu-item', '我的');
  await waitFor(() => present(app, '.account-dialog'), { what: 'the account dialog' });
}

const waitForDialogText = (app, text, timeout = 15000) =>
  waitFor(async () => (await dialogText(app)).includes(text), { timeout, what: `"${text}" in the dialog` });

const boardTitles = (app) =>
  script(app, 'return [...document.querySelectorAll(".task-title")].map((e) => e.value ?? e.textContent.trim())');

async function addTask(app, title) {
  await click(app, '.add-task');
  await type(app, '.editor input.text-field', title);
  await click(app, '.editor .save', '保存');
  await waitFor(async () => !(await present(app, '.editor')), { what: 'the editor to close' });
  await waitFor(async () => JSON.stringify(await boardTitles(app)).includes(title), { what: `the task ${title}` });
}

async function quit(app) {
  await click(app, 'button.close');
  await click(app, '.confirm-exit', '关闭应用').catch(() => {});
  assert.equal(await app.waitForExit(), 0);
  await app.quit();
}

async function meStatus(token) {
  const reply = await fetch(`${server.url}/v1/me`, {
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
  });
  return reply.status;
}


test('register, sign in, import the local board after its preview, restart signed in, sign out', async () => {
  const home = makeHome();
  const { code: invitation } = await control('POST', 'invitations', {});
  const email = 'ann@example.com';

  let app = await start('account-flow', home);
  await closeGuide(app);
  // Signed out: the dialog opens by itself and offers offline use.
  await waitFor(() => present(app, '.account-dialog'), { timeout: 15000, what: 'the start-up dialog' });
  await click(app, '.account-dialog button', '离线使用');
  await addTask(app, 'bring the local task along');

  await openAccountDialog(app);
  await click(app, '.mode-tabs button', '注册');
  await type(app, 'input[name="username"]', 'ann');
  await type(app, 'input[name="invitation"]', invitation);
  await type(app, 'input[name="email"]', email);
  await click(app, '.send-code', '发送验证码');
  await waitForDialogText(app, '验证码已发送，请查收邮件。');
  assert.match(await textOf(app, '.send-code'), /^\d+ 秒后重发$/);
  const { code } = await control('GET', `mail?to=${encodeURIComponent(email)}`);
  await type(app, 'input[name="email-code"]', code);
  await type(app, 'input[name="password"]', 'Correct horse 1');
  await type(app, 'input[name="confirmation"]', 'Correct horse 1');
  await click(app, '.account-form button[type="submit"]', '注册');
  await waitForDialogText(app, '注册成功，请登录。');

  await type(app, 'input[name="password"]', 'Correct horse 1');
  await click(app, '.account-form button[type="submit"]', '登录');
  await waitForDialogText(app, '已登录：ann');
  await waitForDialogText(app, '这台电脑存有 1 个任务');
  const token = await app.call('load_account_token');
  assert.match(token, /^[A-Za-z0-9_-]{1,128}$/);

  await click(app, '.account-dialog button', '导入本机数据');
  await waitForDialogText(app, '新增 1 · 副本 0 · 跳过 0');
  await click(app, '.account-dialog button', '确认导入');
  await waitForDialogText(app, '导入 1 个，跳过 0 个。本机数据已保留。');
  assert.deepEqual(await boardTitles(app), ['bring the local task along']);
  const me = await (await fetch(`${server.url}/v1/me`, {
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
  })).json();
  const accountFile = join(home.env.XDG_DATA_HOME, 'local.tavlo.prototype', `account-${me.id}.db`);
  assert.deepEqual(await sqlite(accountFile, 'SELECT title FROM tasks'), [{ title: 'bring the local task along' }]);
  await click(app, '.account-close');
  await quit(app);
  assertNoFileHolds(home, token);

  // The next start restores the sign-in and, the board having been imported, opens the account space.
  app = await start('account-flow-restored', home);
  await waitFor(() => present(app, '[data-sign-in="checked"]'), { timeout: 20000, what: 'the sign-in check' });
  assert.equal(await present(app, '.account-dialog'), false);
  assert.deepEqual(await boardTitles(app), ['bring the local task along']);
  await click(app, '.account-entry');
  assert.equal(await textOf(app, '.account-menu-detail'), 'ann');
  await click(app, '.account-menu-item', '我的');
  await waitForDialogText(app, '当前正在使用账号空间');

  // The sign-out shows the local board again, and new edits go to the local space.
  await click(app, '.account-dialog button', '退出登录');
  await click(app, '.sign-out-dialog button', '确认退出');
  await waitForDialogText(app, '已退出登录，当前使用本机数据。');
  assert.equal(await app.call('load_account_token'), null);
  await waitFor(async () => (await meStatus(token)) === 401, { what: 'the server session to end' });
  await click(app, '.account-close');
  assert.deepEqual(await boardTitles(app), ['bring the local task along']);
  await addTask(app, 'local again');
  assert.deepEqual(
    (await sqlite(join(home.env.XDG_DATA_HOME, 'local.tavlo.prototype', 'notes.db'), 'SELECT title FROM tasks ORDER BY title')).map((r) => r.title),
    ['bring the local task along', 'local again'],
  );
  await quit(app);
  assertNoFileHolds(home, token);
});

async function storedSignIn(name, home, username) {
  const account = await control('POST', 'accounts', { username, password: 'Correct horse 1' });
  const app = await start(name, home);
  await closeGuide(app);
  await closeStartupAccountDialog(app);
  await app.call('save_account_token', { token: account.access_token });
  await quit(app);
  return account;
}

test('a revoked token is deleted at the next start and the dialog says the sign-in has expired', async () => {
  const home = makeHome();
  const { access_token: token } = await storedSignIn('account-revoked-setup', home, 'revoked');
  await control('POST', 'revoke', { token });
  const app = await start('account-revoked', home);
  await waitForDialogText(app, '登录已失效，请重新登录。', 20000);
  assert.equal(await app.call('load_account_token'), null);
  assert.equal(await present(app, '.clear-sign-in'), true);
  await click(app, '.account-close');
  await quit(app);
  assertNoFileHolds(home, token);
});

test('with the server unreachable the stored token is kept, the dialog says so, and the board works', async () => {
  const home = makeHome();
  const { access_token: token } = await storedSignIn('account-offline-setup', home, 'offline');
  await server.close();
  try {
    const app = await start('account-offline', home);
    await waitForDialogText(app, '暂时无法验证登录状态，凭据已保留。可离线使用或稍后重新登录。', 20000);
    await click(app, '.account-dialog button', '离线使用');
    await addTask(app, 'written offline');
    assert.equal(await app.call('load_account_token'), token);
    await app.call('delete_account_token');
    await quit(app);
    assertNoFileHolds(home, token);
  } finally {
    server = await startServerForBuild();
  }
});

test('no sign-in is offered while the start-up check runs', async () => {
  const home = makeHome();
  const { access_token: token } = await storedSignIn('account-race-setup', home, 'racer');
  await control('POST', 'faults', { kind: 'delay', path: '/v1/me', method: 'GET', delayMs: 4000 });
  const app = await start('account-race', home);
  await openAccountDialog(app);
  await waitForDialogText(app, '正在检查本机登录状态…');
  assert.equal(
    await script(app, 'return document.querySelector(\'.account-form button[type="submit"]\').disabled'),
    true,
  );
  // Once the check ends the stored sign-in wins, and the empty local board moves to the account space.
  await waitForDialogText(app, '已登录：racer', 20000);
  await waitForDialogText(app, '当前正在使用账号空间', 20000);
  assert.equal(await app.call('load_account_token'), token);
  await app.call('delete_account_token');
  await click(app, '.account-close');
  await quit(app);
  assertNoFileHolds(home, token);
});
