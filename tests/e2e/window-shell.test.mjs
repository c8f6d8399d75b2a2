// The window frame of the application page in the real window: placement
// kept across restarts, centring asked for by the installer, edge docking,
// pinning, tint and opacity, and minimising to the taskbar and to the tray.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { closeStartupDialogs } from './lib/app.mjs';
import { launch, makeHome, runProgram, screenshotScreen, sh, sleep, waitFor } from './lib/harness.mjs';

// The screen of run.sh is one 1920 × 1080 monitor; openbox without panels
// leaves the whole screen as work area. The window opens at 540 × 520.
const SETTINGS_KEY = 'tavlo.window-settings.v1';
const CENTRE = { x: (1920 - 540) / 2, y: (1080 - 520) / 2 };

// Each test starts from a home of its own, so none depends on what another
// left; the program of the test running now is quit after it.
let app;
afterEach(async () => {
  await app?.quit();
  app = undefined;
});

async function xGeometry(a) {
  const out = (await sh('xdotool', ['getwindowgeometry', '--shell', await a.xWindow()])).stdout;
  const value = (key) => Number(new RegExp(`${key}=(-?\\d+)`).exec(out)[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

async function waitForPosition(a, expected, what) {
  return waitFor(async () => {
    const p = await a.window('outer_position');
    return p.x === expected.x && p.y === expected.y ? p : null;
  }, { timeout: 5000, what });
}

/** Waits until the window has slid off to the left as far as it will go. */
async function waitForCollapse(a) {
  return waitFor(async () => {
    const p = await a.window('outer_position');
    return p.y === 200 && p.x >= -532 && p.x <= -486 ? p : null;
  }, { timeout: 5000, what: 'the collapse' });
}

async function storedSettings(a) {
  return JSON.parse((await a.driver.executeScript(`return localStorage.getItem('${SETTINGS_KEY}')`)) ?? 'null');
}

/** Waits until the page has drawn two more frames, so a screenshot shows its latest state. */
async function painted(a) {
  await a.driver.executeAsyncScript(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(300);
}

function click(a, selector) {
  return a.driver.findElement(By.css(selector)).click();
}

function attribute(a, selector, name) {
  return a.driver.findElement(By.css(selector)).getAttribute(name);
}

/** Launches the application page and waits until the frame has had the window shown. */
async function start(name, home) {
  const launched = await launch(name, { home });
  await waitFor(() => launched.isViewable(), { timeout: 8000, what: 'the frame to show the window' });
  await launched.driver.findElement(By.css('main.panel .app-header h1'));
  // The welcome guide of the first start would cover the frame.
  await closeStartupDialogs(launched);
  return launched;
}

/** Ends the program the way its last window goes, keeping its home. */
async function stop(a) {
  await a.window('destroy').catch(() => {});
  assert.equal(await a.waitForExit(), 0);
  await a.quit();
}

const markerFolder = (home) => join(home.env.XDG_DATA_HOME, 'local.tavlo.prototype');

/** Tints the panel light blue at 50 % from the palette. */
async function tint(a) {
  await click(a, 'button.palette-trigger');
  await click(a, '.palette-swatches button[aria-label="浅蓝"]');
  await a.driver.executeScript(`
    const range = document.querySelector('.palette-opacity input');
    range.value = '50';
    range.dispatchEvent(new Event('input', { bubbles: true }));`);
}

/** Pins the window above the others. */
async function pin(a) {
  await click(a, 'button[aria-label="置顶"]');
  await waitFor(async () => /_NET_WM_STATE_ABOVE/.test(await a.xprop('_NET_WM_STATE')), { what: 'keep above' });
}

/** Moves the window as a drag would end and waits until the frame has stored the placement. */
async function moveAndStore(a, x, y) {
  await sh('xdotool', ['windowmove', await a.xWindow(), String(x), String(y)]);
  await waitFor(async () => {
    const g = (await storedSettings(a))?.geometry;
    return g && g.x === x && g.y === y && g.width === 540 && g.height === 520;
  }, { what: 'the moved placement to be stored' });
}

test('a first start centres the frame; tint, opacity and pin apply to the real window', async () => {
  app = await start('shell-frame', makeHome());
  await waitForPosition(app, CENTRE, 'the first start to centre the window');

  await tint(app);
  const background = await app.driver.executeScript(
    'return getComputedStyle(document.querySelector("main.panel")).backgroundColor');
  assert.equal(background, 'rgba(227, 240, 250, 0.5)');
  assert.match(await app.driver.findElement(By.css('.palette-opacity')).getText(), /50%/);
  await painted(app);
  await app.screenshot('open-frame');

  await pin(app);
  assert.equal(await attribute(app, 'button[aria-label="置顶"]', 'aria-pressed'), 'true');

  const stored = await storedSettings(app);
  assert.deepEqual(
    { pinned: stored.pinned, docking: stored.docking, opacity: stored.opacity, backgroundColor: stored.backgroundColor },
    { pinned: true, docking: false, opacity: 50, backgroundColor: '#e3f0fa' },
  );
});

test('the placement the user gave the window comes back after a restart, with pin and tint', async () => {
  const home = makeHome();
  app = await start('shell-placed', home);
  await tint(app);
  await pin(app);
  // A move by the window manager, as a drag would end.
  await moveAndStore(app, 300, 150);
  await stop(app);

  app = await start('shell-restarted', home);
  await waitForPosition(app, { x: 300, y: 150 }, 'the saved placement');
  assert.deepEqual(await xGeometry(app), { x: 300, y: 150, width: 540, height: 520 });
  await waitFor(async () => /_NET_WM_STATE_ABOVE/.test(await app.xprop('_NET_WM_STATE')), { what: 'keep above again' });
  const background = await app.driver.executeScript(
    'return getComputedStyle(document.querySelector("main.panel")).backgroundColor');
  assert.equal(background, 'rgba(227, 240, 250, 0.5)');
});

test('the installer\'s request centres the window once, and the request is removed', async () => {
  const home = makeHome();
  app = await start('shell-before-install', home);
  await moveAndStore(app, 300, 150);
  await stop(app);
  const marker = join(markerFolder(home), 'window-center-after-install');
  mkdirSync(markerFolder(home), { recursive: true });
  writeFileSync(marker, '');

  app = await start('shell-centre-requested', home);
  await waitForPosition(app, CENTRE, 'the requested centring');
  await waitFor(() => !existsSync(marker), { what: 'the marker to go' });
  assert.deepEqual(await xGeometry(app), { ...CENTRE, width: 540, height: 520 });
  await stop(app);

  // The centred placement is the saved one now.
  app = await start('shell-after-centring', home);
  await waitForPosition(app, CENTRE, 'the centred placement kept');
});

test('docked to the left edge the window collapses to a strip and slides back for the pointer', async () => {
  const home = makeHome();
  app = await start('shell-docking', home);
  await sh('xdotool', ['windowmove', await app.xWindow(), '6', '200']);
  await waitForPosition(app, { x: 6, y: 200 }, 'the move to the edge');
  await sh('xdotool', ['mousemove', '200', '400']);
  await click(app, 'button[aria-label="贴边"]');
  await waitFor(async () => (await attribute(app, 'button[aria-label="贴边"]', 'aria-pressed')) === 'true', {
    what: 'docking on',
  });

  // The pointer leaves: the window slides to x = −532, where only its
  // rightmost 8 pixels stay on screen. Openbox keeps a tenth of any window
  // on screen, so here it stops at −486 and the strip is 54 pixels wide.
  await sh('xdotool', ['mousemove', '1500', '900']);
  const collapsed = await waitForCollapse(app);
  assert.deepEqual(await xGeometry(app), { ...collapsed, width: 540, height: 520 });
  await painted(app);
  await screenshotScreen('shell-docked-strip');

  // The pointer touches the strip: the window slides back out and stays
  // while the pointer is near.
  await sh('xdotool', ['mousemove', '3', '400']);
  await waitForPosition(app, { x: 6, y: 200 }, 'the slide back');
  await sh('xdotool', ['mousemove', '2', '420']);
  await sleep(600);
  assert.deepEqual(await app.window('outer_position'), { x: 6, y: 200 });

  // Collapsed again, a second launch brings it out.
  await sh('xdotool', ['mousemove', '1500', '900']);
  await waitForCollapse(app);
  assert.equal((await runProgram({ home })).code, 0);
  await waitForPosition(app, { x: 6, y: 200 }, 'the reopen to bring the window out');

  // What is stored is the expanded placement, never a slide or the strip.
  const stored = await storedSettings(app);
  assert.deepEqual(stored.geometry, { x: 6, y: 200, width: 540, height: 520 });
  assert.equal(stored.docking, true);

  await click(app, 'button[aria-label="贴边"]');
  await waitFor(async () => (await attribute(app, 'button[aria-label="贴边"]', 'aria-pressed')) === 'false', {
    what: 'docking off',
  });
});

test('minimise to the taskbar, and hide to the tray as the default', async () => {
  const home = makeHome();
  app = await start('shell-minimise', home);
  await click(app, 'button.minimize-trigger');
  await click(app, '#minimize-prompt input[value="taskbar"]');
  await click(app, '#minimize-prompt .minimize-confirm');
  await waitFor(() => app.window('is_minimized'), { what: 'the minimise' });
  assert.match(await app.xprop('WM_STATE'), /Iconic/);
  assert.equal((await runProgram({ home })).code, 0);
  await waitFor(async () => !(await app.window('is_minimized')) && (await app.isViewable()), {
    what: 'the restore from the taskbar',
  });
  assert.equal(await attribute(app, 'button.minimize-trigger', 'title'), '选择缩小方式');

  await click(app, 'button.minimize-trigger');
  await click(app, '#minimize-prompt input[value="tray"]');
  await click(app, '#minimize-prompt .remember-minimize input');
  await click(app, '#minimize-prompt .minimize-confirm');
  await waitFor(async () => !(await app.isViewable()), { what: 'the hide' });
  assert.equal(await app.window('is_minimized'), false);
  assert.equal(await app.driver.executeScript('return localStorage.getItem("tavlo.minimize-destination.v1")'), 'tray');
  assert.equal((await runProgram({ home })).code, 0);
  await waitFor(() => app.isViewable(), { what: 'the restore from the tray' });

  // The default now hides at once.
  assert.equal(await attribute(app, 'button.minimize-trigger', 'title'), '隐藏到系统托盘');
  await click(app, 'button.minimize-trigger');
  await waitFor(async () => !(await app.isViewable()), { what: 'the hide without asking' });
  assert.equal(await app.driver.findElements(By.css('#minimize-prompt')).then((found) => found.length), 0);
  assert.equal((await runProgram({ home })).code, 0);
  await waitFor(() => app.isViewable(), { what: 'the second restore from the tray' });
});
