import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import type { FakeShellEnvironment } from '../test/shellEnvironment';
import { environment, started, storedSettings, until } from '../test/shellHarness';
import { REOPEN_REQUESTED, type WindowShellState } from './windowShellState';

// One 1920 × 1080 monitor at scale 1 with a 40 px taskbar; a 540 × 520 window
// 5 px from the left edge docks to x = −532, leaving 8 px on screen.
const EXPANDED = { x: 5, y: 300 };
const COLLAPSED = { x: -532, y: 300 };
const INSIDE = { x: 100, y: 400 };
const FAR = { x: 1500, y: 400 };

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

/** A shell with docking on at the left edge, after the pointer has been inside once. */
async function dockedAtLeftEdge(setup?: (env: FakeShellEnvironment) => void) {
  const env = environment({
    settings: { geometry: { ...EXPANDED, width: 540, height: 520 }, docking: true },
    pointer: INSIDE,
  });
  setup?.(env);
  const state = await started(env);
  return { env, state, fields: state.internals.docking.fields };
}

async function collapsed(env: FakeShellEnvironment) {
  env.win.pointer = { ...FAR };
  await until(() => env.win.position.x === COLLAPSED.x);
}

describe('the docking cycle', () => {
  it('collapses near an edge, comes back for the pointer, and stays out while the pointer is near', async () => {
    const { env, state, fields } = await dockedAtLeftEdge();
    expect(env.win.position).toEqual(EXPANDED);

    env.win.pointer = { ...FAR };
    await vi.advanceTimersByTimeAsync(150 + 250);
    expect(env.win.position).toEqual(COLLAPSED);
    expect(fields.expandedPosition).toEqual(EXPANDED);

    // The pointer touches the strip.
    env.win.pointer = { x: 3, y: 400 };
    await vi.advanceTimersByTimeAsync(150 + 250);
    expect(env.win.position).toEqual(EXPANDED);
    expect(fields.revealZone).toEqual({ expanded: EXPANDED, collapsed: COLLAPSED });

    // Outside the window but in the box spanning both positions: it stays out.
    env.win.pointer = { x: 2, y: 400 };
    await vi.advanceTimersByTimeAsync(1000);
    expect(env.win.position).toEqual(EXPANDED);

    // Away from the box: it collapses again at the next step.
    env.win.pointer = { ...FAR };
    await vi.advanceTimersByTimeAsync(150 + 250);
    expect(env.win.position).toEqual(COLLAPSED);

    // Neither the slides nor the collapsed position ever reached storage.
    env.win.emitMoved();
    await vi.advanceTimersByTimeAsync(0);
    expect(storedSettings(env)?.geometry).toEqual({ ...EXPANDED, width: 540, height: 520 });
    expect(state.error.value).toBe('');
  });

  it('a pointer that comes back during the slide stops it and brings the window back', async () => {
    const { env, fields } = await dockedAtLeftEdge();
    let frames = 0;
    env.win.beforeCall = (call) => {
      if (call.op === 'set_position' && ++frames === 4) env.win.pointer = { x: 30, y: 400 };
    };
    env.win.pointer = { ...FAR };
    await vi.advanceTimersByTimeAsync(150 + 600);
    const stoppedAt = fields.revealZone?.collapsed;
    expect(stoppedAt).toBeDefined();
    expect(stoppedAt!.x).toBeLessThan(EXPANDED.x);
    expect(stoppedAt!.x).toBeGreaterThan(COLLAPSED.x);
    expect(env.win.position).toEqual(EXPANDED);
    expect(fields.expandedPosition).toBeNull();

    // It stays out while the pointer is in the box, and goes when it leaves.
    env.win.pointer = { x: 2, y: 400 };
    await vi.advanceTimersByTimeAsync(600);
    expect(env.win.position).toEqual(EXPANDED);
    env.win.pointer = { ...FAR };
    await vi.advanceTimersByTimeAsync(150 + 250);
    expect(env.win.position).toEqual(COLLAPSED);
  });

  it('slides for 200 ms with an eased start and ends exactly on the target', async () => {
    const { env } = await dockedAtLeftEdge();
    env.win.clearLog();
    env.win.pointer = { ...FAR };
    await vi.advanceTimersByTimeAsync(150 + 250);
    const frames = env.win.positionsSet();
    expect(frames.length).toBeGreaterThanOrEqual(10);
    expect(frames.length).toBeLessThanOrEqual(15);
    expect(frames[0].x).toBeGreaterThan(-20);
    expect(frames.at(-1)).toEqual(COLLAPSED);
    const xs = frames.map((f) => f.x);
    expect([...xs].sort((a, b) => b - a)).toEqual(xs);
  });

  it('with reduced motion each slide is a single jump', async () => {
    const { env } = await dockedAtLeftEdge((e) => (e.reducedMotion = true));
    env.win.clearLog();
    env.win.pointer = { ...FAR };
    await vi.advanceTimersByTimeAsync(150);
    expect(env.win.positionsSet()).toEqual([COLLAPSED]);
    env.win.pointer = { x: 3, y: 400 };
    await vi.advanceTimersByTimeAsync(150);
    expect(env.win.positionsSet()).toEqual([COLLAPSED, EXPANDED]);
  });

  it('a window that starts docked waits until the pointer has been inside once', async () => {
    const env = environment({
      settings: { geometry: { ...EXPANDED, width: 540, height: 520 }, docking: true },
      pointer: FAR,
    });
    await started(env);
    await vi.advanceTimersByTimeAsync(2000);
    expect(env.win.position).toEqual(EXPANDED);
    env.win.pointer = { ...INSIDE };
    await vi.advanceTimersByTimeAsync(150);
    expect(env.win.position).toEqual(EXPANDED);
    await collapsed(env);
  });

  it('a window away from every edge, or minimised, stays where it is', async () => {
    const { env } = await dockedAtLeftEdge();
    env.win.minimized = true;
    env.win.pointer = { ...FAR };
    await vi.advanceTimersByTimeAsync(1000);
    expect(env.win.position).toEqual(EXPANDED);
    env.win.minimized = false;
    env.win.position = { x: 600, y: 300 };
    await vi.advanceTimersByTimeAsync(1000);
    expect(env.win.position).toEqual({ x: 600, y: 300 });
    // Each step decides after four window reads and one monitor read.
    env.win.clearLog();
    await vi.advanceTimersByTimeAsync(150);
    expect(env.win.ops()).toEqual([
      'is_minimized',
      'outer_position',
      'outer_size',
      'cursor_position',
      'current_monitor',
    ]);
  });

  it('with docking off and nothing pending a poll step makes no window call', async () => {
    const env = environment({ pointer: FAR });
    await started(env);
    env.win.clearLog();
    await vi.advanceTimersByTimeAsync(3000);
    expect(env.win.calls).toEqual([]);
  });
});

describe('switching docking', () => {
  it('on: the button is disabled until the switch is stored, and a collapse follows once the pointer leaves', async () => {
    const env = environment({ settings: { geometry: { ...EXPANDED, width: 540, height: 520 } }, pointer: INSIDE });
    const state = await started(env);
    state.toggleDock();
    expect(state.dockButtonBusy.value).toBe(true);
    await until(() => !state.dockButtonBusy.value);
    expect(state.docking.value).toBe(true);
    expect(storedSettings(env)).toMatchObject({ docking: true });
    await vi.advanceTimersByTimeAsync(600);
    expect(env.win.position).toEqual(EXPANDED);
    await collapsed(env);
  });

  it('off while collapsed: the window slides back first', async () => {
    const { env, state } = await dockedAtLeftEdge();
    await collapsed(env);
    state.toggleDock();
    await until(() => !state.dockButtonBusy.value);
    expect(env.win.position).toEqual(EXPANDED);
    expect(state.docking.value).toBe(false);
    expect(storedSettings(env)).toMatchObject({ docking: false });
  });

  it('pressed during a dock step: disabled at once, applied right after the step', async () => {
    const { env, state, fields } = await dockedAtLeftEdge();
    env.win.pointer = { ...FAR };
    await vi.advanceTimersByTimeAsync(150 + 50);
    expect(fields.geometryBusy).toBe(true); // mid-collapse
    state.toggleDock();
    expect(state.dockButtonBusy.value).toBe(true);
    expect(state.docking.value).toBe(true);
    state.toggleDock(); // a second press while disabled does nothing
    await until(() => !state.dockButtonBusy.value);
    expect(state.docking.value).toBe(false);
    expect(env.win.position).toEqual(EXPANDED);
  });

  it('a failure leaves docking as it was and shows "窗口操作失败："', async () => {
    const { env, state } = await dockedAtLeftEdge();
    await collapsed(env);
    env.win.fail('outer_position', 'no window', 1);
    state.toggleDock();
    await until(() => !state.dockButtonBusy.value);
    expect(state.docking.value).toBe(true);
    expect(state.error.value).toBe('窗口操作失败：no window');
  });
});

describe('reopen requests', () => {
  it('bring a collapsed window out, and it then waits for the pointer', async () => {
    const { env, fields } = await dockedAtLeftEdge();
    await collapsed(env);
    env.emit(REOPEN_REQUESTED);
    await vi.advanceTimersByTimeAsync(150 + 250);
    expect(env.win.position).toEqual(EXPANDED);
    expect(fields.awaitPointerEntry).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(env.win.position).toEqual(EXPANDED);
  });

  it('re-place a window below the minimum size at its last geometry and store it', async () => {
    const { env, state } = await dockedAtLeftEdge();
    env.win.reportsOwnChanges = false;
    env.win.pointer = { ...FAR };
    env.win.size = { width: 200, height: 150 };
    env.win.position = { x: 900, y: 700 };
    env.emit(REOPEN_REQUESTED);
    await vi.advanceTimersByTimeAsync(150);
    expect(env.win.position).toEqual(EXPANDED);
    expect(env.win.size).toEqual({ width: 540, height: 520 });
    expect(state.internals.docking.fields.awaitPointerEntry).toBe(true);
    expect(storedSettings(env)?.geometry).toEqual({ ...EXPANDED, width: 540, height: 520 });
  });

  it('without any geometry, the default size on the primary monitor, pushed into it', async () => {
    const env = environment({ position: { x: 1700, y: 900 }, pointer: FAR });
    env.win.minimized = true; // nothing is captured at start
    const state = await started(env);
    expect(state.internals.lastGeometry()).toBeNull();
    env.win.minimized = false;
    env.win.size = { width: 100, height: 100 };
    env.emit(REOPEN_REQUESTED);
    await vi.advanceTimersByTimeAsync(150);
    expect(env.win.size).toEqual({ width: 540, height: 520 });
    expect(env.win.position).toEqual({ x: 1920 - 540, y: 1080 - 520 });
  });

  it('a request during a docking switch is handled at the first poll step after it', async () => {
    const { env, state, fields } = await dockedAtLeftEdge();
    await collapsed(env);
    state.toggleDock();
    await vi.advanceTimersByTimeAsync(40);
    env.emit(REOPEN_REQUESTED);
    await until(() => !state.dockButtonBusy.value);
    expect(fields.reopenPending).toBe(true);
    await vi.advanceTimersByTimeAsync(150);
    expect(fields.reopenPending).toBe(false);
    expect(env.win.position).toEqual(EXPANDED);
  });

  it('a failure shows "无法恢复窗口："', async () => {
    const { env, state } = await dockedAtLeftEdge();
    env.win.fail('is_minimized', 'lost', 1);
    env.emit(REOPEN_REQUESTED);
    await vi.advanceTimersByTimeAsync(150);
    expect(state.error.value).toBe('无法恢复窗口：lost');
  });
});

describe('a failing dock step', () => {
  async function failMidCollapse(env: FakeShellEnvironment, failures: number) {
    let frames = 0;
    env.win.beforeCall = (call) => {
      if (call.op === 'set_position' && ++frames === 3) env.win.fail('set_position', 'moved away', failures);
    };
    env.win.pointer = { ...FAR };
    await vi.advanceTimersByTimeAsync(150 + 300);
  }

  it('puts a collapsed window back, switches docking off in memory only, and says so', async () => {
    const { env, state } = await dockedAtLeftEdge();
    // Without the moved event of the put-back, whose capture would be the next save.
    env.win.reportsOwnChanges = false;
    await failMidCollapse(env, 1);
    expect(env.win.position).toEqual(EXPANDED);
    expect(state.docking.value).toBe(false);
    expect(state.error.value).toBe('贴边检测失败：moved away。请重试或关闭贴边。');
    expect(storedSettings(env)).toMatchObject({ docking: true });
    // The next save of the settings carries it.
    state.opacity.value = 60;
    await nextTick();
    expect(storedSettings(env)).toMatchObject({ docking: false, opacity: 60 });
  });

  it('keeps docking on when the window cannot be put back, so the pointer can still bring it out', async () => {
    const { env, state } = await dockedAtLeftEdge();
    await failMidCollapse(env, 2);
    expect(state.docking.value).toBe(true);
    expect(env.win.position.x).toBeLessThan(EXPANDED.x);
    env.win.pointer = { x: env.win.position.x + 300, y: 400 };
    await vi.advanceTimersByTimeAsync(150 + 250);
    expect(env.win.position).toEqual(EXPANDED);
  });

  it('switches docking off for a failure of another read', async () => {
    const { env, state } = await dockedAtLeftEdge();
    env.win.fail('current_monitor', 'no monitor', 1);
    env.win.pointer = { ...FAR };
    await vi.advanceTimersByTimeAsync(150);
    expect(state.docking.value).toBe(false);
    expect(state.error.value).toBe('贴边检测失败：no monitor。请重试或关闭贴边。');
  });

  it('ignores a pointer that cannot be read, and tries again at the next step', async () => {
    const { env, state } = await dockedAtLeftEdge();
    env.win.pointer = { ...FAR };
    env.win.fail('cursor_position', 'no pointer', 3);
    await vi.advanceTimersByTimeAsync(150 * 3);
    expect(env.win.position).toEqual(EXPANDED);
    expect(state.docking.value).toBe(true);
    await collapsed(env);
    expect(state.error.value).toBe('');
  });
});

describe('edge and scale', () => {
  it.each([
    ['right edge at scale 1', { x: 1920 - 540 - 10, y: 300 }, 1, { width: 540, height: 520 }, { x: 1920 - 8, y: 300 }],
    ['top edge at scale 1.25', { x: 700, y: 12 }, 1.25, { width: 675, height: 650 }, { x: 700, y: -650 + 10 }],
    ['left edge 18 px in at scale 1.5', { x: 18, y: 100 }, 1.5, { width: 810, height: 780 }, { x: -810 + 12, y: 100 }],
  ])('%s', async (_, at, scale, size, target) => {
    const env = environment({
      monitors: [
        {
          name: 'screen',
          scaleFactor: scale,
          position: { x: 0, y: 0 },
          size: { width: 1920, height: 1080 },
          workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } },
        },
      ],
      scale,
      settings: { geometry: { ...at, ...size }, docking: true },
      pointer: { x: at.x + 50, y: at.y + 50 },
    });
    const state: WindowShellState = await started(env);
    expect(env.win.position).toEqual(at);
    env.win.pointer = { x: 1000, y: 1000 };
    await until(() => env.win.position.x === target.x && env.win.position.y === target.y);
    expect(state.internals.docking.fields.expandedPosition).toEqual(at);
  });
});
