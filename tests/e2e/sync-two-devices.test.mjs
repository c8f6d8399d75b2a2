// Two running programs, each with a home of its own, signed in to one
// account on the loopback test server: an edit on one reaches the other
// through a sync; the same title edited on both before a sync becomes a
// conflict on the device that pushed second, which the account dialog lists
// and resolves path by path; edits made there while the conflict was open
// are what the list shows for that device, survive the resolution and reach
// the other device too. A resolution refused there (a failed save holds the
// queue) stays in view beside the conflict, with the choice still selected,
// and one press applies it once the save is written.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { holdWriteLock, launch, makeHome, waitFor } from './lib/harness.mjs';
import { click, present, type, waitForBoard } from './lib/app.mjs';
import { startServerForBuild } from '../server/baseUrl.mjs';

const PASSWORD = 'Correct horse 1';

let server;
before(async () => {
  server = await startServerForBuild();
});
after(async () => {
  await server?.close();
});

const launched = [];
afterEach(async () => {
  const app = launched.find((each) => !each.closed);
  if (app) await app.call('delete_account_token').catch(() => {});
  for (const each of launched.splice(0)) await each.quit().catch(() => {});
});

async function control(method, path, body) {
  const reply = await fetch(`${server.url}/__test/${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(reply.ok, `${method} ${path}: ${reply.status}`);
  const text = await reply.text();
  return text ? JSON.parse(text) : null;
}

const script = (app, source, ...args) => app.driver.executeScript(source, ...args);
const syncLabel = (app) => script(app, 'return document.querySelector(".toolbar-sync")?.getAttribute("aria-label")');

/** Each task on the board as [title, completed]. */
const board = (app) =>
  script(
    app,
    'return [...document.querySelectorAll(".task-list article")].map((a) => [a.querySelector(".task-title").value, a.querySelector(".task-check").checked])',
  );

async function waitForBoardOf(app, expected, what) {
  await waitFor(async () => JSON.stringify(await board(app)) === JSON.stringify(expected), {
    timeout: 20000,
    what: `${app.name}: ${what}`,
  });
}

/**
 * A first start on an empty home. Both programs share the Secret Service of
 * the run's session bus, so the first signs in through the dialog it opens
 * and the second restores that sign-in; either way the empty board moves to
 * the account space, and a sync runs at once.
 */
async function signedIn(name, username) {
  const app = await launch(name, { home: makeHome() });
  launched.push(app);
  await waitForBoard(app);
  if (await present(app, '.welcome-footer button')) await click(app, '.welcome-footer button');
  await waitFor(() => present(app, '[data-sign-in="checked"]'), { timeout: 20000, what: 'the sign-in check' });
  if (username !== null) {
    await waitFor(() => present(app, '.account-dialog input[name="username"]'), { what: 'the sign-in form' });
    await type(app, 'input[name="username"]', username);
    await type(app, 'input[name="password"]', PASSWORD);
    await click(app, '.account-form button[type="submit"]', '登录');
  }
  await waitFor(async () => !(await present(app, '.account-dialog')), { timeout: 20000, what: `${name} to enter the account space` });
  await waitForSynced(app);
  return app;
}

/** The last run has ended with nothing left to send. */
async function waitForSynced(app) {
  await waitFor(
    async () => (await syncLabel(app)) === '已同步，点击刷新' && !(await present(app, '.toolbar-sync.sync-pending-dot')),
    { timeout: 20000, what: `${app.name} to be in step` },
  );
}

async function syncNow(app) {
  await waitFor(async () => (await syncLabel(app)) === '已同步，点击刷新', { timeout: 20000, what: `${app.name}'s sync button` });
  await click(app, '.toolbar-sync');
}

/** Types a new title into the row the way the keyboard does: the field's value and one input event. */
async function retitle(app, from, to) {
  const done = await script(
    app,
    `const row = [...document.querySelectorAll('.task-list article')].find((a) => a.querySelector('.task-title').value === arguments[0]);
     if (!row) return false;
     const field = row.querySelector('.task-title');
     field.value = arguments[1];
     field.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    from,
    to,
  );
  assert.ok(done, `${app.name} has no task ${from}`);
}

async function complete(app, title) {
  const rows = await app.driver.findElements(By.css('.task-list article'));
  for (const row of rows) {
    if ((await row.findElement(By.css('.task-title')).getAttribute('value')) === title) {
      await row.findElement(By.css('.task-check')).click();
      return;
    }
  }
  assert.fail(`${app.name} has no task ${title}`);
}

/** The sync button opens the list; a run started by the edits holds it for a moment. */
async function openConflictList(app) {
  await waitFor(
    async () => {
      if (await present(app, '.account-dialog .sync-conflict')) return true;
      if ((await syncLabel(app)) === '处理同步冲突' && !(await present(app, '.account-dialog'))) {
        await click(app, '.toolbar-sync');
      }
      return false;
    },
    { timeout: 20000, what: 'the conflict list' },
  );
}

/** The account database file of a signed-in program. */
function accountFile(app) {
  const folder = join(app.home.env.XDG_DATA_HOME, 'local.tavlo.prototype');
  const [name] = readdirSync(folder).filter((file) => /^account-.+\.db$/.test(file));
  assert.ok(name, `${app.name} has no account database`);
  return join(folder, name);
}

/**
 * Two devices of a new account share a task, then both retitle it before
 * either syncs: whichever pushes second holds the conflict.
 */
async function conflictOnOneDevice(username, names) {
  await control('POST', 'accounts', { username, password: PASSWORD });
  const first = await signedIn(names[0], username);
  const second = await signedIn(names[1], null);

  // An edit on one device reaches the other after a sync.
  await click(first, '.add-task');
  await type(first, '.editor input.text-field', 'plan the week');
  await click(first, '.editor .save', '保存');
  await waitForBoardOf(first, [['plan the week', false]], 'the new task');
  await waitForSynced(first);
  await syncNow(second);
  await waitForBoardOf(second, [['plan the week', false]], 'the task from the other device');
  await waitForSynced(second);

  // The same title edited on both before either syncs: whichever pushes second holds the conflict.
  await retitle(first, 'plan the week', 'plan the week: first');
  await retitle(second, 'plan the week', 'plan the week: second');
  const [loser, winner] = await waitFor(
    async () => {
      if ((await syncLabel(first)) === '处理同步冲突') return [first, second];
      if ((await syncLabel(second)) === '处理同步冲突') return [second, first];
      return null;
    },
    { timeout: 20000, what: 'a conflict on one device' },
  );
  const winnerTitle = winner === first ? 'plan the week: first' : 'plan the week: second';
  const loserTitle = winner === first ? 'plan the week: second' : 'plan the week: first';
  await waitForSynced(winner);

  return { first, second, loser, winner, loserTitle, winnerTitle };
}

test('two devices of one account: an edit travels, a conflict is resolved, and an edit made meanwhile survives', async () => {
  const { loser, winner, loserTitle, winnerTitle } = await conflictOnOneDevice('twin', ['sync-first', 'sync-second']);

  // Edits made on the conflicted device while the conflict is open: one of
  // another field, one of the conflicting title.
  await complete(loser, loserTitle);
  await waitForBoardOf(loser, [[loserTitle, true]], 'the completion');
  const editedTitle = `${loserTitle}, edited meanwhile`;
  await retitle(loser, loserTitle, editedTitle);
  await waitForBoardOf(loser, [[editedTitle, true]], 'the title edited meanwhile');

  await openConflictList(loser);
  const row = await script(
    loser,
    'return [...document.querySelectorAll(".sync-conflict-choice")].map((r) => [r.dataset.path, r.textContent.trim()])',
  );
  assert.equal(row.length, 1);
  assert.equal(row[0][0], 'title');
  // "保留本机" keeps the task as it is now: the list shows the title edited meanwhile.
  assert.match(row[0][1], new RegExp(`本机：${editedTitle}；云端：${winnerTitle}`));
  const apply = () =>
    script(loser, 'return [...document.querySelectorAll(".sync-conflict button")].find((b) => b.textContent.trim() === "应用选择").disabled');
  assert.equal(await apply(), true);
  await click(loser, '.sync-conflict-choice[data-path="title"] button', '保留本机');
  assert.equal(await apply(), false);
  await click(loser, '.sync-conflict button', '应用选择');
  await waitFor(async () => !(await present(loser, '.sync-conflict')), { timeout: 20000, what: 'the conflict to go' });
  await click(loser, '.account-close');
  await waitForSynced(loser);
  await waitForBoardOf(loser, [[editedTitle, true]], 'the title the list showed, beside the completion');

  await syncNow(winner);
  await waitForBoardOf(winner, [[editedTitle, true]], 'the resolution from the other device');
});

test('a resolution refused while a failed save holds the queue stays in view, with the choices, until one press applies them', async () => {
  const { loser, winner, loserTitle } = await conflictOnOneDevice('refused', ['refused-first', 'refused-second']);

  // A save on the conflicted device that fails and holds the queue: another
  // program keeps the file locked until the write gives up.
  const release = await holdWriteLock(accountFile(loser));
  await complete(loser, loserTitle);
  await waitFor(() => present(loser, '.save-error'), { what: 'the failed save' });
  await release();

  await openConflictList(loser);
  await click(loser, '.sync-conflict-choice[data-path="title"] button', '保留本机');
  await click(loser, '.sync-conflict button', '应用选择');

  // The run that follows the refusal writes its own status; the refusal stays
  // beside the conflict and the choice stays selected.
  const refusal = () => script(loser, 'return document.querySelector(".sync-conflict-error")?.textContent.trim() ?? null');
  const applyEnabled = () =>
    script(loser, 'const b = document.querySelector(".sync-conflict .account-submit"); return !!b && !b.disabled');
  await waitFor(async () => (await refusal()) !== null, { what: 'the refusal' });
  await waitFor(applyEnabled, { what: 'the run after the refusal to end' });
  assert.equal(await refusal(), '处理冲突失败：Error: 仍有修改未保存成功，请先重试保存');
  assert.equal(await script(loser, 'return document.querySelector(".sync-conflict-choice button.selected")?.textContent.trim()'), '保留本机');
  // The status line holds what the run after the refusal wrote.
  assert.equal(await script(loser, 'return document.querySelector(".account-message").textContent.trim()'), '有 1 个任务需要处理冲突。');
  await loser.screenshot('refused-resolution');

  // The retry button of the board sits under the dialog; it is pressed
  // through the page. The write lands, and the run it schedules ends: the
  // sync button's labels from the press on tell that run apart.
  await script(
    loser,
    `window.e2eSyncLabels = [];
     const button = document.querySelector('.toolbar-sync');
     new MutationObserver(() => window.e2eSyncLabels.push(button.getAttribute('aria-label'))).observe(button, {
       attributes: true,
       attributeFilter: ['aria-label'],
     });
     document.querySelector('.save-error .retry').click();`,
  );
  await waitFor(async () => !(await present(loser, '.save-error')), { what: 'the retried save' });
  await waitFor(
    async () =>
      (await script(loser, 'return window.e2eSyncLabels.includes("同步中")')) &&
      (await syncLabel(loser)) === '处理同步冲突' &&
      (await applyEnabled()),
    { what: 'the run after the save' },
  );
  assert.equal(await refusal(), '处理冲突失败：Error: 仍有修改未保存成功，请先重试保存');

  // One press applies the choice that stayed selected.
  await click(loser, '.sync-conflict button', '应用选择');
  await waitFor(async () => !(await present(loser, '.sync-conflict')), { what: 'the conflict to go' });
  await click(loser, '.account-close');
  await waitForSynced(loser);
  await waitForBoardOf(loser, [[loserTitle, true]], 'the kept title beside the completion');
  await syncNow(winner);
  await waitForBoardOf(winner, [[loserTitle, true]], 'the resolution from the other device');
});
