// The tray menu, driven over the session bus the way a tray host drives it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BLANK_PAGE, launch, sh, waitFor } from './lib/harness.mjs';

const MENU = '/org/ayatana/NotificationItem/norvel/Menu';

async function gdbus(...args) {
  const result = await sh('gdbus', ['call', '--session', ...args]);
  if (result.code !== 0) throw new Error(result.stderr);
  return result.stdout;
}

// The program's own connection on the bus.
async function busNameOf(pid) {
  const names = (await gdbus('-d', 'org.freedesktop.DBus', '-o', '/org/freedesktop/DBus', '-m',
    'org.freedesktop.DBus.ListNames')).match(/':\d+\.\d+'/g) ?? [];
  for (const quoted of names) {
    const name = quoted.slice(1, -1);
    const out = await gdbus('-d', 'org.freedesktop.DBus', '-o', '/org/freedesktop/DBus', '-m',
      'org.freedesktop.DBus.GetConnectionUnixProcessID', name).catch(() => '');
    if (out.includes(`uint32 ${pid},`) || out.includes(`(uint32 ${pid},)`)) {
      const layout = await gdbus('-d', name, '-o', MENU, '-m', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', "['label']").catch(() => null);
      if (layout) return { name, layout };
    }
  }
  return null;
}

function itemId(layout, label) {
  const match = new RegExp(`\\((\\d+), \\{'label': <'${label}'>\\}`).exec(layout);
  return match && Number(match[1]);
}

test('the tray menu restores the window and asks the page to exit', async () => {
  const app = await launch('tray', { page: BLANK_PAGE });
  try {
    await app.recordEvents(['reopen-requested', 'tray-exit-requested']);
    const bus = await waitFor(() => busNameOf(app.pid), { timeout: 5000, what: 'the tray on the bus' });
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
