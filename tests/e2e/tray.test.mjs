// The tray icon, driven over the session bus the way a tray host drives a
// status-notifier item and its exported menu.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BLANK_PAGE, launch, sh, waitFor } from './lib/harness.mjs';
import { clickTrayItem, hostCall, itemId, trayOf, trayProperty, TRAY_MENU } from './lib/tray.mjs';

/** The program's open pop-up menu as X shows it: {x, y, width, height}, or null. */
async function openMenu(pid) {
  const found = await sh('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(pid), '']);
  for (const id of found.stdout.split('\n').filter(Boolean)) {
    const type = await sh('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']);
    if (!type.stdout.includes('_NET_WM_WINDOW_TYPE_POPUP_MENU')) continue;
    const info = (await sh('xwininfo', ['-id', id])).stdout;
    const field = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1]);
    return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
  }
  return null;
}

async function hidden(app) {
  await app.window('hide');
  await waitFor(async () => !(await app.isViewable()), { what: 'the window hidden' });
}

test('the icon carries the product name as its tip; a left click restores the window without the menu', async () => {
  const app = await launch('tray-click', { page: BLANK_PAGE });
  try {
    await app.recordEvents(['reopen-requested', 'tray-exit-requested']);
    const tray = await waitFor(() => trayOf(app.pid), { what: 'the tray icon on the bus' });
    assert.equal(await trayProperty(tray, 'ToolTip'), "(<('', @a(iiay) [], 'Norvel', '')>,)\n");
    assert.equal(await trayProperty(tray, 'Title'), "(<'Norvel'>,)\n");
    assert.equal(await trayProperty(tray, 'ItemIsMenu'), '(<false>,)\n');
    assert.match(await trayProperty(tray, 'IconPixmap'), /^\(<\[\(32, 32, \[byte /);

    await hidden(app);
    await hostCall(tray, 'Activate', '10', '10');
    await waitFor(() => app.isViewable(), { what: 'the restore' });
    assert.deepEqual((await app.waitForEvents(1)).map((e) => [e.event, e.payload]), [['reopen-requested', null]]);
    assert.equal(await openMenu(app.pid), null, 'no menu on a left click');

    // A host that does not draw the exported menu asks the item for it: it
    // opens at the pointer, and only choosing an item brings the window back.
    await hidden(app);
    await hostCall(tray, 'ContextMenu', '200', '200');
    const menu = await waitFor(() => openMenu(app.pid), { what: 'the menu' });
    assert.deepEqual([menu.x, menu.y], [200, 200]);
    assert.equal(await app.isViewable(), false);
    assert.equal((await app.events()).length, 1);

    // The first of the two items: "显示便笺".
    await sh('xdotool', ['mousemove', String(menu.x + menu.width / 2), String(menu.y + menu.height / 4), 'click', '1']);
    await waitFor(() => app.isViewable(), { what: 'the restore from the menu' });
    assert.deepEqual((await app.waitForEvents(2)).map((e) => e.event), ['reopen-requested', 'reopen-requested']);
    await waitFor(async () => (await openMenu(app.pid)) === null, { what: 'the menu closed' });
  } finally {
    await app.quit();
  }
});

test('the exported menu restores the window and asks the page to exit', async () => {
  const app = await launch('tray-menu', { page: BLANK_PAGE });
  try {
    await app.recordEvents(['reopen-requested', 'tray-exit-requested']);
    const tray = await waitFor(() => trayOf(app.pid), { what: 'the tray icon on the bus' });
    assert.equal(await trayProperty(tray, 'Menu'), `(<objectpath '${TRAY_MENU}'>,)\n`);
    const show = itemId(tray.layout, '显示便笺');
    const quit = itemId(tray.layout, '退出');
    assert.ok(show !== null && quit !== null, tray.layout);
    assert.ok(tray.layout.indexOf('显示便笺') < tray.layout.indexOf('退出'), 'show comes first');

    await clickTrayItem(tray, '显示便笺');
    await waitFor(() => app.isViewable(), { what: 'the restore' });
    assert.deepEqual((await app.waitForEvents(1)).map((e) => e.event), ['reopen-requested']);

    await hidden(app);
    await clickTrayItem(tray, '退出');
    const events = await app.waitForEvents(3);
    assert.deepEqual(events.slice(1).map((e) => [e.event, e.payload]), [
      ['reopen-requested', null],
      ['tray-exit-requested', null],
    ]);
    // The page decides about the exit: the program keeps running, and still
    // answers a command sent after the event reached the page.
    await waitFor(() => app.isViewable(), { what: 'the window back' });
    assert.ok(await app.window('outer_size'));
    assert.equal(app.exitCode(), null);
  } finally {
    await app.quit();
  }
});

test('without a session bus the program starts and runs on without an icon', async () => {
  const app = await launch('tray-no-bus', { page: BLANK_PAGE, env: { DBUS_SESSION_BUS_ADDRESS: 'disabled:' } });
  try {
    await app.call('show_ready_window');
    await waitFor(() => app.isViewable(), { what: 'the window' });
    // Once the tray has given up, the program still answers.
    await waitFor(() => /tray icon: no session bus/.test(app.getLog()), { what: 'the tray to give up' });
    assert.ok(await app.window('outer_size'));
    assert.equal(app.exitCode(), null);
  } finally {
    await app.quit();
  }
});
