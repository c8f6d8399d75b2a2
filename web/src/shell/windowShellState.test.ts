import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { monitor } from '../test/fakeWindow';
import { environment, started, storedSettings, until, type StoredWindowSettings } from '../test/shellHarness';
import { inTimeZone } from '../test/timeZone';
import { createWindowShellState } from './windowShellState';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const primary = monitor({ name: 'primary', x: 0, y: 0, width: 1920, height: 1080, workArea: { height: 1040 } });
const second = monitor({ name: 'second', x: 1920, y: 0, width: 2560, height: 1440 });

describe('restoring the stored window settings', () => {
  type Row = [
    string,
    StoredWindowSettings | string | undefined,
    Partial<{ opacity: number; color: string; pinned: boolean; docking: boolean }>,
  ];
  it.each<Row>([
    ['nothing stored', undefined, {}],
    ['a stored null', 'null', {}],
    ['an empty text', '', {}],
    ['opacity 150 is clamped', { opacity: 150 }, { opacity: 100 }],
    ['opacity 5 is clamped', { opacity: 5 }, { opacity: 20 }],
    ['opacity 55.5 is not rounded', { opacity: 55.5 }, { opacity: 55.5 }],
    ['opacity as text is ignored', { opacity: '80' }, {}],
    ['colour in capitals is taken in lower case', { backgroundColor: '#ABCDEF' }, { color: '#abcdef' }],
    ['a three-digit colour is ignored', { backgroundColor: '#abc' }, {}],
    ['a colour without # is ignored', { backgroundColor: 'abcdef' }, {}],
    ['a colour with seven digits is ignored', { backgroundColor: '#abcdefa' }, {}],
    ['pinned true pins', { pinned: true }, { pinned: true }],
    ['pinned as the text true does not', { pinned: 'true' }, {}],
    ['docking true docks', { docking: true }, { docking: true }],
    ['docking 1 does not', { docking: 1 }, {}],
  ])('%s', async (_, settings, expected) => {
    const env = environment({ settings });
    const state = await started(env);
    expect(state.opacity.value).toBe(expected.opacity ?? 88);
    expect(state.backgroundColor.value).toBe(expected.color ?? '#f9fbfc');
    expect(state.pinned.value).toBe(expected.pinned ?? false);
    expect(env.win.alwaysOnTop).toBe(expected.pinned ?? false);
    expect(state.docking.value).toBe(expected.docking ?? false);
    expect(state.error.value).toBe('');
    // The whole record is written once restoring has ended.
    expect(storedSettings(env)).toEqual({
      geometry: expect.any(Object),
      pinned: expected.pinned ?? false,
      docking: expected.docking ?? false,
      opacity: expected.opacity ?? 88,
      backgroundColor: expected.color ?? '#f9fbfc',
    });
  });

  it('writes the members in their order', async () => {
    const env = environment({ settings: { backgroundColor: '#fff4dd', opacity: 70, docking: false, pinned: false } });
    await started(env);
    expect(Object.keys(storedSettings(env)!)).toEqual(['geometry', 'pinned', 'docking', 'opacity', 'backgroundColor']);
  });

  it('places the window at the saved rectangle and does not centre it', async () => {
    const env = environment({
      monitors: [primary, second],
      settings: { geometry: { x: 2000, y: 40, width: 700, height: 600 } },
    });
    const state = await started(env);
    expect(env.win.position).toEqual({ x: 2000, y: 40 });
    expect(env.win.size).toEqual({ width: 700, height: 600 });
    expect(state.internals.lastGeometry()).toEqual({ x: 2000, y: 40, width: 700, height: 600 });
    expect(env.win.ops('set_position')).toHaveLength(1);
  });

  it('a stored text that is not JSON restores nothing, centres nothing and rewrites the record', async () => {
    const env = environment({ settings: '{', position: { x: 30, y: 40 } });
    env.commands.set('startup_center_requested', () => true);
    const state = await started(env);
    expect(state.error.value).toMatch(/^窗口设置恢复失败：SyntaxError: ./);
    expect(env.invoked).not.toContain('startup_center_requested');
    expect(env.win.position).toEqual({ x: 30, y: 40 });
    expect(storedSettings(env)).toEqual({
      geometry: { x: 30, y: 40, width: 540, height: 520 },
      pinned: false,
      docking: false,
      opacity: 88,
      backgroundColor: '#f9fbfc',
    });
    // The window is still shown.
    expect(env.invoked).toContain('show_ready_window');
  });

  it('a failed placement reads "窗口设置恢复失败：Error: 无法确定窗口恢复位置"', async () => {
    const env = environment({
      monitors: [],
      primary: null,
      settings: { geometry: { x: 0, y: 0, width: 600, height: 500 } },
    });
    const state = await started(env);
    expect(state.error.value).toBe('窗口设置恢复失败：Error: 无法确定窗口恢复位置');
  });
});

describe('a failure early in the restore keeps the stored pin and docking', () => {
  const settings = { geometry: { x: 200, y: 100, width: 600, height: 500 }, pinned: true, docking: true, opacity: 60 };

  it.each([
    ['the monitors cannot be read', 'available_monitors'],
    ['the window cannot be moved', 'set_position'],
    ['the window cannot be pinned', 'set_always_on_top'],
  ] as const)('when %s', async (_, op) => {
    const env = environment({ settings });
    env.win.fail(op, `${op} refused`, 1);
    const state = await started(env);
    expect(state.error.value).toBe(`窗口设置恢复失败：${op} refused`);
    // This start goes without them ...
    expect(state.pinned.value).toBe(false);
    expect(state.docking.value).toBe(false);
    // ... but what was stored is written back, so the next start has them.
    expect(storedSettings(env)).toMatchObject({ pinned: true, docking: true, opacity: 60 });
  });

  it('until the user sets them anew', async () => {
    const env = environment({ settings });
    env.win.fail('available_monitors', 'no monitors yet', 1);
    const state = await started(env);
    await state.togglePin();
    expect(storedSettings(env)).toMatchObject({ pinned: true, docking: true });
    await state.togglePin();
    expect(storedSettings(env)).toMatchObject({ pinned: false, docking: true });
    state.toggleDock();
    await until(() => !state.dockButtonBusy.value);
    expect(storedSettings(env)).toMatchObject({ pinned: false, docking: true });
    expect(state.docking.value).toBe(true);
    state.toggleDock();
    await until(() => !state.dockButtonBusy.value);
    expect(storedSettings(env)).toMatchObject({ docking: false });
  });

  it('a failure after the pin and docking were restored changes nothing of them', async () => {
    const env = environment({ settings });
    env.commands.set('startup_center_requested', () => {
      throw 'no data folder';
    });
    const state = await started(env);
    expect(state.error.value).toBe('窗口设置恢复失败：no data folder');
    expect(state.pinned.value).toBe(true);
    expect(state.docking.value).toBe(true);
    expect(storedSettings(env)).toMatchObject({ pinned: true, docking: true });
  });
});

describe('start-up centring', () => {
  const centreOfPrimary = { x: (1920 - 540) / 2, y: (1080 - 520) / 2 };

  it.each([
    ['nothing stored, not requested: centred on the primary', false, undefined, centreOfPrimary, false],
    ['nothing stored, requested: centred and acknowledged', true, undefined, centreOfPrimary, true],
    [
      'a saved rectangle, not requested: stays there',
      false,
      { x: 2000, y: 40, width: 600, height: 500 },
      { x: 2000, y: 40 },
      false,
    ],
    [
      'a saved rectangle, requested: placed, then centred on the monitor it landed on',
      true,
      { x: 2000, y: 40, width: 600, height: 500 },
      { x: 1920 + (2560 - 600) / 2, y: (1440 - 500) / 2 },
      true,
    ],
  ] as const)('%s', async (_, requested, geometry, position, acknowledged) => {
    const env = environment({
      monitors: [primary, second],
      position: { x: 2500, y: 700 },
      settings: geometry ? { geometry } : undefined,
    });
    env.commands.set('startup_center_requested', () => requested);
    await started(env);
    expect(env.win.position).toEqual(position);
    expect(env.invoked.includes('acknowledge_startup_center')).toBe(acknowledged);
  });

  it.each([
    ['the window is below the minimum size', { size: { width: 300, height: 300 } }],
    ['the window is minimised', { minimized: true }],
    ['there is no monitor at all', { monitors: [] as never[], primary: null }],
  ])('a request is left in place when %s', async (_, setup) => {
    const { minimized, ...options } = setup as { minimized?: boolean };
    const env = environment({ position: { x: 7, y: 8 }, ...options });
    env.win.minimized = minimized ?? false;
    env.commands.set('startup_center_requested', () => true);
    const state = await started(env);
    expect(env.win.position).toEqual({ x: 7, y: 8 });
    expect(env.invoked).not.toContain('acknowledge_startup_center');
    expect(state.error.value).toBe('');
  });

  it('without a primary monitor the first one is used', async () => {
    const env = environment({ monitors: [second, primary], primary: null });
    await started(env);
    expect(env.win.position).toEqual({ x: 1920 + (2560 - 540) / 2, y: (1440 - 520) / 2 });
  });

  it('centres again when the move changed the scale factor and so the size', async () => {
    const hiDpiPrimary = monitor({ name: 'hi', x: 0, y: 0, width: 2880, height: 1800, scale: 1.5 });
    const side = monitor({ name: 'side', x: 2880, y: 0, width: 1920, height: 1080 });
    const env = environment({
      monitors: [hiDpiPrimary, side],
      position: { x: 3000, y: 100 },
      followMonitorScale: true,
    });
    await started(env);
    expect(env.win.size).toEqual({ width: 810, height: 780 });
    expect(env.win.position).toEqual({ x: (2880 - 810) / 2, y: (1800 - 780) / 2 });
  });

  it('a failed acknowledgement leaves the window centred and reports the text', async () => {
    const env = environment();
    env.commands.set('startup_center_requested', () => true);
    env.commands.set('acknowledge_startup_center', () => {
      throw 'Is a directory (os error 21)';
    });
    const state = await started(env);
    expect(env.win.position).toEqual(centreOfPrimary);
    expect(state.error.value).toBe('窗口设置恢复失败：Is a directory (os error 21)');
  });

  it('a failed question centres nothing, even with nothing stored', async () => {
    const env = environment({ position: { x: 7, y: 8 } });
    env.commands.set('startup_center_requested', () => {
      throw 'no folder';
    });
    const state = await started(env);
    expect(env.win.position).toEqual({ x: 7, y: 8 });
    expect(state.error.value).toBe('窗口设置恢复失败：no folder');
  });
});

describe('the start-up sequence', () => {
  it('shows the window 50 ms after restoring, then listens for moves and starts the poll', async () => {
    const env = environment();
    const state = createWindowShellState(env);
    state.mount();
    await vi.advanceTimersByTimeAsync(49);
    expect(env.invoked).toEqual(['startup_center_requested']);
    expect(state.internals.settingsLoaded()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(env.invoked).toEqual(['startup_center_requested', 'show_ready_window']);
    expect(env.win.listenerCount).toBe(2);
  });

  it.each([
    [
      'show_ready_window fails',
      (env: ReturnType<typeof environment>) =>
        env.commands.set('show_ready_window', () => {
          throw 'no window';
        }),
      '无法显示窗口：no window',
    ],
    [
      'the window events cannot be subscribed',
      (env: ReturnType<typeof environment>) => env.win.failSubscriptions('refused'),
      '无法监听窗口变化：refused',
    ],
    [
      '"reopen-requested" cannot be subscribed',
      (env: ReturnType<typeof environment>) => (env.listenError = 'refused'),
      '无法监听窗口恢复请求：refused',
    ],
  ])('when %s, the line says so and the poll still starts', async (_, breakIt, message) => {
    const env = environment({ settings: { docking: true } });
    breakIt(env);
    const state = await started(env);
    expect(state.error.value).toBe(message);
    env.win.clearLog();
    await vi.advanceTimersByTimeAsync(150);
    expect(env.win.ops()).toContain('cursor_position');
  });

  it('after teardown nothing runs again, and a late subscription is released at once', async () => {
    vi.setSystemTime(new Date(2025, 2, 7, 9, 5, 30));
    const env = environment({ settings: { docking: true } });
    env.holdSubscriptions();
    const state = await started(env);
    expect(state.dateTime.value).toBe('3/7  周五  09:05');
    state.teardown();
    env.releaseSubscriptions();
    env.win.clearLog();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(env.win.calls).toEqual([]);
    expect(env.listenerCount('reopen-requested')).toBe(0);
    expect(env.win.listenerCount).toBe(0);
    expect(state.dateTime.value).toBe('3/7  周五  09:05');
  });

  it.each([
    ['Asia/Shanghai', '3/7  周五  09:05'],
    ['America/New_York', '3/6  周四  20:05'],
  ])('the clock reads local time (%s)', async (zone, text) => {
    vi.setSystemTime(new Date('2025-03-07T01:05:00Z'));
    await inTimeZone(zone, () => {
      expect(createWindowShellState(environment()).dateTime.value).toBe(text);
    });
  });

  it('the clock follows the minute within a second', async () => {
    vi.setSystemTime(new Date(2025, 11, 31, 23, 59, 59, 500));
    const env = environment();
    const state = await started(env);
    expect(state.dateTime.value).toBe('12/31  周三  23:59');
    await vi.advanceTimersByTimeAsync(1000);
    expect(state.dateTime.value).toBe('1/1  周四  00:00');
  });
});

describe('capturing the window geometry', () => {
  it('stores moves and sizes of a shown, large enough window, and nothing else', async () => {
    const env = environment();
    const state = await started(env);
    const geometry = () => storedSettings(env)?.geometry;

    env.win.userMove({ x: 300, y: 200 });
    await vi.advanceTimersByTimeAsync(0);
    expect(geometry()).toEqual({ x: 300, y: 200, width: 540, height: 520 });

    env.win.userResize({ width: 339, height: 600 });
    await vi.advanceTimersByTimeAsync(0);
    expect(geometry()).toEqual({ x: 300, y: 200, width: 540, height: 520 });

    env.win.userResize({ width: 700, height: 600 });
    await vi.advanceTimersByTimeAsync(0);
    expect(geometry()).toEqual({ x: 300, y: 200, width: 700, height: 600 });

    env.win.minimized = true;
    env.win.userMove({ x: -32000, y: -32000 });
    await vi.advanceTimersByTimeAsync(0);
    expect(geometry()).toEqual({ x: 300, y: 200, width: 700, height: 600 });
    expect(state.internals.lastGeometry()).toEqual({ x: 300, y: 200, width: 700, height: 600 });
  });

  it('a failed read reports "窗口位置保存失败："', async () => {
    const env = environment();
    const state = await started(env);
    env.win.fail('outer_size', 'gone', 1);
    env.win.userMove({ x: 1, y: 2 });
    await vi.advanceTimersByTimeAsync(0);
    expect(state.error.value).toBe('窗口位置保存失败：gone');
  });

  it('a refused write reports "窗口设置保存失败：" and keeps the stored record', async () => {
    const env = environment({ settings: { opacity: 50 } });
    const state = await started(env);
    const before = storedSettings(env);
    env.memory.writeError = new Error('storage full');
    state.opacity.value = 70;
    await nextTick();
    expect(state.error.value).toBe('窗口设置保存失败：Error: storage full');
    expect(storedSettings(env)).toEqual(before);
  });

  it('each change of colour or opacity is stored at once', async () => {
    const env = environment();
    const state = await started(env);
    state.backgroundColor.value = '#e3f0fa';
    await nextTick();
    expect(storedSettings(env)).toMatchObject({ backgroundColor: '#e3f0fa' });
    state.opacity.value = 42;
    await nextTick();
    expect(storedSettings(env)).toMatchObject({ opacity: 42 });
  });
});

describe('queueWindowOperation', () => {
  it('runs operations one after another, and a failure rejects only its own caller', async () => {
    const state = createWindowShellState(environment());
    const queue = state.internals.queueWindowOperation;
    const order: string[] = [];
    const slow = queue(async () => {
      order.push('a start');
      await new Promise((r) => setTimeout(r, 100));
      order.push('a end');
      throw 'a failed';
    });
    const next = queue(async () => {
      order.push('b');
      return 'b done';
    });
    await vi.advanceTimersByTimeAsync(100);
    await expect(slow).rejects.toBe('a failed');
    await expect(next).resolves.toBe('b done');
    expect(order).toEqual(['a start', 'a end', 'b']);
  });
});

describe('pin', () => {
  it('flips always on top and stores it; a failure leaves it and shows "窗口操作失败："', async () => {
    const env = environment();
    const state = await started(env);
    state.error.value = 'an old failure';
    await state.togglePin();
    expect(state.error.value).toBe('');
    expect(env.win.alwaysOnTop).toBe(true);
    expect(storedSettings(env)).toMatchObject({ pinned: true });

    env.win.fail('set_always_on_top', 'refused');
    await state.togglePin();
    expect(state.pinned.value).toBe(true);
    expect(state.error.value).toBe('窗口操作失败：refused');
    expect(storedSettings(env)).toMatchObject({ pinned: true });
  });
});

describe('tint and cursors', () => {
  it.each([
    ['#f9fbfc', [249, 251, 252], false],
    ['#e1f3e9', [225, 243, 233], false],
    ['#909090', [144, 144, 144], true],
    ['#919191', [145, 145, 145], false],
    ['#203040', [32, 48, 64], true],
  ] as const)('%s', (color, rgb, dark) => {
    const state = createWindowShellState(environment());
    state.backgroundColor.value = color;
    expect(state.rgb.value).toEqual(rgb);
    expect(state.darkBackground.value).toBe(dark);
    const stroke = encodeURIComponent(`stroke="${dark ? '#ffffff' : '#253d48'}"`);
    for (const value of Object.values(state.cursorStyles.value)) expect(value).toContain(stroke);
  });

  it('each cursor is a data URL of an encoded SVG, a hot spot and a fallback', () => {
    const { cursorStyles } = createWindowShellState(environment());
    const expected = {
      '--cursor-arrow': ['9 10', 'default', 'none'],
      '--cursor-hand': ['9 10', 'pointer', '#aeb3b7'],
      '--cursor-pressed': ['9 10', 'pointer', '#24282b'],
      '--cursor-text': ['16 16', 'text', 'none'],
    } as const;
    for (const [name, [hotSpot, fallback, fill]] of Object.entries(expected)) {
      const value = cursorStyles.value[name as keyof typeof expected];
      const match = /^url\("data:image\/svg\+xml,([A-Za-z0-9\-_.!~*'()%]+)"\) (\d+ \d+), (\w+)$/.exec(value);
      expect(match, name).not.toBeNull();
      const svg = decodeURIComponent(match![1]);
      expect(svg).toMatch(
        /^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" width="32" height="32" viewBox="0 0 32 32"><g /,
      );
      expect(svg).toContain(`fill="${fill}"`);
      expect(svg).toContain('stroke-width="2.3" stroke-linecap="round" stroke-linejoin="round"');
      expect([match![2], match![3]]).toEqual([hotSpot, fallback]);
    }
  });
});
