// The keyboard in the modal dialogs of the real window: in the task editor,
// the delete dialog, the exit's questions (one of them over the editor), the
// account dialog and the sign-out confirmation, Shift+Tab and Tab pressed
// more times than the dialog has controls keep the focus inside it, also
// after the focus was put outside by a click on the backdrop or moved to the
// page behind. The sign-out confirmation is 360 px wide.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { click, closeStartupDialogs, present, type } from './lib/app.mjs';
import { launch, makeHome, sh, waitFor } from './lib/harness.mjs';
import { startServerForBuild } from '../server/baseUrl.mjs';

const script = (app, source, ...args) => app.driver.executeScript(source, ...args);

/** Counts the Tab keys the page has seen come up, so that each press is waited for. */
async function countTabs(app) {
  await script(
    app,
    `if (window.tabsSeen !== undefined) return;
     window.tabsSeen = 0;
     document.addEventListener('keyup', (event) => { if (event.code === 'Tab') window.tabsSeen += 1; }, true);`,
  );
}

/** Presses Tab (or Shift+Tab) with the real keyboard and waits until the page has had it. */
async function pressTab(app, shift) {
  const before = await script(app, 'return window.tabsSeen');
  const keys = app.driver.actions({ async: true });
  if (shift) keys.keyDown(Key.SHIFT);
  keys.keyDown(Key.TAB).keyUp(Key.TAB);
  if (shift) keys.keyUp(Key.SHIFT);
  await keys.perform();
  await waitFor(async () => (await script(app, 'return window.tabsSeen')) > before, { what: 'the Tab key' });
}

/** Where the focus is, for a message: the element's tag, class and text. */
const focusDescription = (app) =>
  script(
    app,
    `const e = document.activeElement;
     return e ? e.tagName.toLowerCase() + '.' + e.className + ' "' + (e.textContent || e.value || '').trim().slice(0, 20) + '"' : 'nothing';`,
  );

const focusInside = (app, dialog) =>
  script(app, 'const d = document.querySelector(arguments[0]); return !!d && d.contains(document.activeElement)', dialog);

/** The controls a Tab can reach in the dialog. */
const controlCount = (app, dialog) =>
  script(
    app,
    'return [...document.querySelector(arguments[0]).querySelectorAll("button, input, textarea")].filter((c) => !c.disabled).length',
    dialog,
  );

/** Puts the focus outside the dialog with a real click on a bare spot of its backdrop. */
async function clickBackdrop(app, backdrop) {
  const spot = await script(
    app,
    `const b = document.querySelector(arguments[0]);
     const r = b.getBoundingClientRect();
     for (const [x, y] of [[r.left + 4, r.bottom - 4], [r.right - 4, r.bottom - 4], [r.left + 4, r.top + 4], [r.right - 4, r.top + 4]]) {
       if (document.elementFromPoint(x, y) === b) return { x: Math.round(x), y: Math.round(y) };
     }
     return null;`,
    backdrop,
  );
  assert.ok(spot, `a bare spot of ${backdrop}`);
  await app.driver.actions({ async: true }).move({ origin: 'viewport', x: spot.x, y: spot.y }).click().perform();
  await waitFor(() => script(app, 'return document.activeElement === document.body'), {
    what: 'the focus to leave the dialog',
  });
}

/**
 * From where the focus is, then from the dialog's backdrop after a click,
 * then from the board's add button behind it, walks with Shift+Tab and with
 * Tab more times than the dialog has controls; after each press the focus is
 * inside the dialog.
 */
async function assertFocusStaysIn(app, what, dialog, backdrop) {
  await countTabs(app);
  const presses = (await controlCount(app, dialog)) + 2;
  const starts = [
    ['from where it is', async () => {}],
    ['after a click on the backdrop', () => clickBackdrop(app, backdrop)],
    ['from the board behind', () => script(app, 'document.querySelector(".add-task").focus()')],
  ];
  for (const [from, putFocus] of starts) {
    for (const shift of [true, false]) {
      await putFocus();
      for (let press = 1; press <= presses; press += 1) {
        await pressTab(app, shift);
        assert.ok(
          await focusInside(app, dialog),
          `${what}, ${from}: after ${shift ? 'Shift+Tab' : 'Tab'} number ${press} the focus is on ${await focusDescription(app)}`,
        );
      }
    }
  }
}

async function openAccountDialog(app) {
  await click(app, '.account-entry');
  await click(app, '.account-menu-item', '我的');
  await waitFor(() => present(app, '.account-dialog'), { what: 'the account dialog' });
}

test('the focus stays in the editor, the delete dialog and the exit questions', async () => {
  const app = await launch('dialog-focus-board', { home: makeHome() });
  try {
    await closeStartupDialogs(app);

    // The editor of a new task, focus in its title.
    await click(app, 'button[aria-label="新增任务"]');
    await waitFor(() => present(app, '.editor'), { what: 'the editor' });
    await assertFocusStaysIn(app, 'the editor', '.editor', '.editor-backdrop');

    // A changed draft and a close request: the exit's confirmation, then
    // the question about the draft, each over the editor.
    await script(app, 'document.querySelector(".editor input.text-field").focus()');
    await (await app.driver.switchTo().activeElement()).sendKeys('focus walk');
    // The window manager's close, as the title bar's button is behind the editor.
    await sh('wmctrl', ['-i', '-c', await app.xWindow()]);
    await waitFor(() => present(app, '.exit-dialog'), { what: 'the exit confirmation' });
    await assertFocusStaysIn(app, 'the exit confirmation', '.exit-dialog', '.dialog-backdrop:has(.exit-dialog)');
    await click(app, '.confirm-exit', '关闭应用');
    await waitFor(() => present(app, '.confirm-delete'), { what: 'the unsaved-draft question' });
    await assertFocusStaysIn(
      app,
      'the unsaved-draft question',
      '[aria-labelledby="close-draft-title"]',
      '.dialog-backdrop:has([aria-labelledby="close-draft-title"])',
    );
    await click(app, '.confirm-cancel', '继续编辑');
    await click(app, '.editor .save', '保存');
    await waitFor(async () => !(await present(app, '.editor')), { what: 'the editor to close' });

    // The delete dialog of a task planned for today: a choice of two and its buttons.
    await click(app, '.task-list article .delete');
    await waitFor(() => present(app, '.delete-dialog'), { what: 'the delete dialog' });
    await assertFocusStaysIn(app, 'the delete dialog', '.delete-dialog', '.delete-backdrop');
    await app.driver.findElement(By.css('.delete-dialog input[value="delete"]')).click();
    await assertFocusStaysIn(app, 'the delete dialog with a choice made', '.delete-dialog', '.delete-backdrop');
    await click(app, '.delete-cancel', '取消');
  } finally {
    await app.quit();
  }
});

test('the focus stays in the account dialog and the sign-out confirmation, which is 360 px wide', async () => {
  const server = await startServerForBuild();
  let app;
  try {
    const reply = await fetch(`${server.url}/__test/accounts`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: 'walker', password: 'Correct horse 1' }),
    });
    assert.equal(reply.ok, true);
    app = await launch('dialog-focus-account', { home: makeHome() });
    await closeStartupDialogs(app);
    await openAccountDialog(app);
    await assertFocusStaysIn(app, 'the account dialog', '.account-dialog', '.account-backdrop');

    await type(app, 'input[name="username"]', 'walker');
    await type(app, 'input[name="password"]', 'Correct horse 1');
    await click(app, '.account-form button[type="submit"]', '登录');
    // With an empty local board the sign-in moves to the account space and
    // closes the dialog; it is opened again, signed in.
    await waitFor(async () => !(await present(app, '.account-dialog')), { timeout: 20000, what: 'the sign-in' });
    await openAccountDialog(app);
    await waitFor(() => present(app, '.account-dialog .sign-out:enabled'), { timeout: 20000, what: 'the sign-out button' });
    await assertFocusStaysIn(app, 'the signed-in account dialog', '.account-dialog', '.account-backdrop');

    await click(app, '.account-dialog .sign-out', '退出登录');
    await waitFor(() => present(app, '.sign-out-dialog'), { what: 'the sign-out confirmation' });
    assert.equal(await script(app, 'return getComputedStyle(document.querySelector(".sign-out-dialog")).width'), '360px');
    await assertFocusStaysIn(app, 'the sign-out confirmation', '.sign-out-dialog', '.account-backdrop');
    await click(app, '.sign-out-dialog button', '取消');
  } finally {
    await app?.call('delete_account_token').catch(() => {});
    await app?.quit();
    await server.close();
  }
});
