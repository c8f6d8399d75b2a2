// The tray menu as a tray host drives it: over the session bus, through the
// menu the program exports.
import { sh } from './harness.mjs';

export const TRAY_MENU = '/org/ayatana/NotificationItem/norvel/Menu';

export async function gdbus(...args) {
  const result = await sh('gdbus', ['call', '--session', ...args]);
  if (result.code !== 0) throw new Error(result.stderr);
  return result.stdout;
}

/** The program's own connection on the bus and its menu layout, or null while it has none. */
export async function trayOf(pid) {
  const names = (await gdbus('-d', 'org.freedesktop.DBus', '-o', '/org/freedesktop/DBus', '-m',
    'org.freedesktop.DBus.ListNames')).match(/':\d+\.\d+'/g) ?? [];
  for (const quoted of names) {
    const name = quoted.slice(1, -1);
    const out = await gdbus('-d', 'org.freedesktop.DBus', '-o', '/org/freedesktop/DBus', '-m',
      'org.freedesktop.DBus.GetConnectionUnixProcessID', name).catch(() => '');
    if (out.includes(`uint32 ${pid},`) || out.includes(`(uint32 ${pid},)`)) {
      const layout = await gdbus('-d', name, '-o', TRAY_MENU, '-m', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', "['label']").catch(() => null);
      if (layout) return { name, layout };
    }
  }
  return null;
}

/** The id of the menu item with the label, or null. */
export function itemId(layout, label) {
  const match = new RegExp(`\\((\\d+), \\{'label': <'${label}'>\\}`).exec(layout);
  return match && Number(match[1]);
}

/** Clicks the menu item with the label. */
export async function clickTrayItem(tray, label) {
  const id = itemId(tray.layout, label);
  if (id === null) throw new Error(`no tray item ${label} in ${tray.layout}`);
  await gdbus('-d', tray.name, '-o', TRAY_MENU, '-m', 'com.canonical.dbusmenu.Event', String(id), 'clicked', '<int32 0>', '0');
}
