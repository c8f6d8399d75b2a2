// The window operations the page calls, checked against what X and the
// window manager report; events of the window; close requests.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BLANK_PAGE, launch, runProgram, sh, sleep, waitFor } from './lib/harness.mjs';

async function xGeometry(app) {
  const out = (await sh('xdotool', ['getwindowgeometry', '--shell', await app.xWindow()])).stdout;
  const value = (key) => Number(new RegExp(`${key}=(-?\\d+)`).exec(out)[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

let app;
before(async () => {
  app = await launch('window', { page: BLANK_PAGE });
});
after(async () => {
  await app?.quit();
});

test('placing the hidden window before its first show', async () => {
  assert.equal(await app.window('scale_factor'), 1);
  await app.window('set_size', { width: 600, height: 480 });
  await app.window('set_position', { x: 140, y: 90 });
  assert.deepEqual(await app.window('outer_size'), { width: 600, height: 480 });
  assert.deepEqual(await app.window('outer_position'), { x: 140, y: 90 });
  assert.equal(await app.window('is_minimized'), false);
  await app.call('show_ready_window');
  await waitFor(() => app.isViewable(), { what: 'the show' });
  await waitFor(async () => {
    const g = await xGeometry(app);
    return g.x === 140 && g.y === 90 && g.width === 600 && g.height === 480;
  }, { what: 'X to report the placement' });
});

test('position and size follow requests, with the minimum size kept', async () => {
  await app.recordEvents(['window://moved', 'window://resized'], { kind: 'Window', label: 'main' });
  await app.window('set_position', { x: 300, y: 200 });
  await waitFor(async () => {
    const p = await app.window('outer_position');
    return p.x === 300 && p.y === 200;
  }, { what: 'the move' });
  await app.window('set_size', { width: 100, height: 100 });
  await waitFor(async () => {
    const s = await app.window('outer_size');
    return s.width === 340 && s.height === 320;
  }, { what: 'the minimum size' });
  const g = await xGeometry(app);
  assert.deepEqual(g, { x: 300, y: 200, width: 340, height: 320 });

  const events = await waitFor(async () => {
    const all = await app.events();
    const moved = all.find((e) => e.event === 'window://moved' && e.payload.x === 300 && e.payload.y === 200);
    const resized = all.find((e) => e.event === 'window://resized' && e.payload.width === 340);
    return moved && resized ? all : null;
  }, { what: 'moved and resized events' });
  assert.ok(events.length >= 2);
  await app.window('set_size', { width: 540, height: 520 });
});

test('monitors and their work areas, the cursor position', async () => {
  const monitors = await app.window('available_monitors');
  assert.ok(monitors.length >= 1);
  const [first] = monitors;
  assert.deepEqual(first.position, { x: 0, y: 0 });
  assert.deepEqual(first.size, { width: 1920, height: 1080 });
  assert.equal(first.scaleFactor, 1);
  assert.ok(first.workArea.size.width <= 1920 && first.workArea.size.height <= 1080);
  assert.ok('name' in first);
  const current = await app.window('current_monitor');
  assert.deepEqual(current.size, first.size);
  const primary = await app.window('primary_monitor');
  assert.ok(primary === null || primary.size.width === 1920);

  await sh('xdotool', ['mousemove', '123', '234']);
  assert.deepEqual(await app.window('cursor_position'), { x: 123, y: 234 });
});

test('minimise, restore, always on top, hide', async () => {
  await app.window('minimize');
  await waitFor(() => app.window('is_minimized'), { what: 'the minimise' });
  assert.match(await app.xprop('WM_STATE'), /Iconic/);

  await app.call('show_ready_window');
  assert.equal(await app.window('is_minimized'), true, 'the ready report does not unminimise');
  // A second launch restores it.
  assert.equal((await runProgram({ home: app.home })).code, 0);
  await waitFor(async () => !(await app.window('is_minimized')) && (await app.isViewable()), {
    what: 'the restore',
  });

  await app.window('set_always_on_top', { value: true });
  await waitFor(async () => /_NET_WM_STATE_ABOVE/.test(await app.xprop('_NET_WM_STATE')), { what: 'keep above' });
  await app.window('set_always_on_top', { value: false });
  await waitFor(async () => !/_NET_WM_STATE_ABOVE/.test(await app.xprop('_NET_WM_STATE')), { what: 'not above' });

  await app.window('hide');
  await waitFor(async () => !(await app.isViewable()), { what: 'the hide' });
  assert.equal(await app.window('is_minimized'), false, 'hidden is not minimised');
  await app.call('show_ready_window');
  await waitFor(() => app.isViewable(), { what: 'the show' });
});

test('the drag region moves the window, a double press maximises and restores it', async () => {
  await app.window('set_position', { x: 400, y: 300 });
  await waitFor(async () => (await xGeometry(app)).x === 400, { what: 'the placement' });
  // Press in the page's drag region, move, release, as a user would.
  await sh('xdotool', ['mousemove', '500', '330']);
  await sh('xdotool', ['mousedown', '1']);
  await sleep(150);
  for (const [x, y] of [[520, 340], [600, 400], [650, 430]]) {
    await sh('xdotool', ['mousemove', String(x), String(y)]);
    await sleep(50);
  }
  await sh('xdotool', ['mouseup', '1']);
  const moved = await waitFor(async () => {
    const p = await app.window('outer_position');
    return p.x !== 400 || p.y !== 300 ? p : null;
  }, { what: 'the drag to move the window' });
  assert.ok(moved.x > 400 && moved.y > 300, JSON.stringify(moved));

  const g = await xGeometry(app);
  await sh('xdotool', ['mousemove', String(g.x + 100), String(g.y + 30)]);
  await sh('xdotool', ['click', '--repeat', '2', '--delay', '80', '1']);
  await waitFor(async () => /_NET_WM_STATE_MAXIMIZED_VERT/.test(await app.xprop('_NET_WM_STATE')), {
    what: 'the maximise',
  });
  await sleep(300);
  const maximised = await xGeometry(app);
  await sh('xdotool', ['mousemove', String(maximised.x + 100), String(maximised.y + 30)]);
  await sh('xdotool', ['click', '--repeat', '2', '--delay', '80', '1']);
  await waitFor(async () => !/_NET_WM_STATE_MAXIMIZED_VERT/.test(await app.xprop('_NET_WM_STATE')), {
    what: 'the restore',
  });
});

test('the window\'s outline resizes it, never below the minimum size', async () => {
  await app.window('set_position', { x: 200, y: 150 });
  await app.window('set_size', { width: 540, height: 520 });
  await waitFor(async () => {
    const g = await xGeometry(app);
    return g.x === 200 && g.width === 540 && g.height === 520;
  }, { what: 'the placement' });
  const drag = async (from, to) => {
    await sh('xdotool', ['mousemove', String(from[0]), String(from[1])]);
    await sleep(100);
    await sh('xdotool', ['mousedown', '1']);
    await sleep(100);
    for (let i = 1; i <= 4; i++) {
      const x = from[0] + ((to[0] - from[0]) * i) / 4;
      const y = from[1] + ((to[1] - from[1]) * i) / 4;
      await sh('xdotool', ['mousemove', String(Math.round(x)), String(Math.round(y))]);
      await sleep(50);
    }
    await sh('xdotool', ['mouseup', '1']);
  };
  // The bottom-right corner, 100 pixels out.
  await drag([200 + 538, 150 + 518], [200 + 638, 150 + 618]);
  await waitFor(async () => {
    const s = await app.window('outer_size');
    return s.width > 600 && s.height > 580;
  }, { what: 'the corner to enlarge the window' });
  // The right edge far inwards: the minimum width holds.
  const g = await xGeometry(app);
  await drag([g.x + g.width - 2, g.y + 200], [g.x + 50, g.y + 200]);
  await waitFor(async () => (await app.window('outer_size')).width === 340, { what: 'the minimum width' });
});

test('bad arguments and other windows are refused with a text', async () => {
  for (const [op, args] of [
    ['set_position', { x: 1.5, y: 2 }],
    ['set_size', { width: 'wide', height: 10 }],
    ['set_always_on_top', {}],
  ]) {
    const result = await app.invoke(`plugin:window|${op}`, { label: 'main', ...args });
    assert.equal(result.ok, false, op);
    assert.equal(typeof result.error, 'string');
  }
  const other = await app.invoke('plugin:window|outer_size', { label: 'other' });
  assert.equal(other.ok, false);
});

test('close requests go to the page while it listens, and close the window when it does not', async () => {
  const [closeId] = await app.recordEvents(['window://close-requested'], { kind: 'Window', label: 'main' });
  const before = (await app.events()).length;
  await app.window('close');
  await sh('wmctrl', ['-i', '-c', await app.xWindow()]);
  const events = await app.waitForEvents(before + 2);
  assert.deepEqual(
    events.slice(before).map((e) => [e.event, e.payload]),
    [['window://close-requested', null], ['window://close-requested', null]],
  );
  assert.equal(await app.isViewable(), true);
  assert.equal(app.exitCode(), null);

  await app.call('plugin:event|unlisten', { event: 'window://close-requested', eventId: closeId });
  await sh('wmctrl', ['-i', '-c', await app.xWindow()]);
  assert.equal(await app.waitForExit(), 0);
});
