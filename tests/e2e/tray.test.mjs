// The tray menu, driven over the session bus the way a tray host drives it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BLANK_PAGE, launch, waitFor } from './lib/harness.mjs';
import { gdbus, itemId, trayOf, TRAY_MENU as MENU } from './lib/tray.mjs';

test('the tray menu restores the window and asks the page to exit', async () => {
  const app = await launch('tray', { page: BLANK_PAGE });
  try {
    await app.recordEvents(['reopen-requested', 'tray-exit-requested']);
    const bus = await waitFor(() => trayOf(app.pid), { timeout: 5000, what: 'the tray on the bus' });
    const show = itemId(bus.layout, '显示便笺');
    const quit = itemId(bus.layout, '退出');
    assert.ok(show !== null && quit !== null, bus.layout);
    assert.ok(bus.layout.indexOf('显示便笺') < bus.layout.indexOf('退出'), 'show comes first');

    await gdbus('-d', bus.name, '-o', MENU, '-m', 'com.canonical.dbusmenu.Event', String(show), 'clicked', '<int32 0>', '0');
    await waitFor(() => app.isViewable(), { what: 'the restore' });
    assert.deepEqual((await app.waitForEvents(1)).map((e) => e.event), ['reopen-requested']);

    await app.window('hide');
    await gdbus('-d', bus.name, '-o', MENU, '-m', 'com.canonical.dbusmenu.Event', String(quit), 'clicked', '<int32 0>', '0');
    const events = await app.waitForEvents(3);
    assert.deepEqual(events.slice(1).map((e) => [e.event, e.payload]), [
      ['reopen-requested', null],
      ['tray-exit-requested', null],
    ]);
    // The page decides about the exit: the program keeps running.
    await waitFor(() => app.isViewable(), { what: 'the window back' });
    assert.equal(app.exitCode(), null);
  } finally {
    await app.quit();
  }
});
