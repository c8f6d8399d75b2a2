// The tray icon as a tray host drives it: over the session bus, through the
// status-notifier item the program puts there and the menu it exports.
import { sh } from './harness.mjs';

export const TRAY_ITEM = '/StatusNotifierItem';
export const TRAY_MENU = '/StatusNotifierItem/Menu';
const ITEM_INTERFACE = 'org.kde.StatusNotifierItem';

export async function gdbus(...args) {
  // gdbus prints text in the locale's character set: where none is set, as
  // for root on a fresh system, the menu's labels would read as '?'s.
  const result = await sh('gdbus', ['call', '--session', ...args], { env: { ...process.env, LC_ALL: 'C.UTF-8' } });
  if (result.code !== 0) throw new Error(result.stderr);
  return result.stdout;
}

/** The program's item on the bus (its bus name) and its menu layout, or null while it has none. */
export async function trayOf(pid) {
  const names = await gdbus('-d', 'org.freedesktop.DBus', '-o', '/org/freedesktop/DBus', '-m',
    'org.freedesktop.DBus.ListNames');
  const name = new RegExp(`'(org\\.kde\\.StatusNotifierItem-${pid}-\\d+)'`).exec(names)?.[1];
  if (!name) return null;
  const layout = await gdbus('-d', name, '-o', TRAY_MENU, '-m', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', "['label']").catch(() => null);
  return layout ? { name, layout } : null;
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

/** A property of the item, as gdbus prints it. */
export function trayProperty(tray, property) {
  return gdbus('-d', tray.name, '-o', TRAY_ITEM, '-m', 'org.freedesktop.DBus.Properties.Get', ITEM_INTERFACE, property);
}

/** A call of the host: Activate (left click), SecondaryActivate, ContextMenu with x and y. */
export function hostCall(tray, method, ...args) {
  return gdbus('-d', tray.name, '-o', TRAY_ITEM, '-m', `${ITEM_INTERFACE}.${method}`, '--', ...args);
}
