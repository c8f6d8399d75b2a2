import { describe, expect, it } from 'vitest';
import { createRowDrag, type Box, type DragHit, type PressTarget, type RowDragPorts, type ScrollArea } from './rowDrag';

// The gesture of one row against recorded ports: what the workspace and the
// list are told, and what the row draws.

type Call = [string, ...unknown[]];

class FakeScroll implements ScrollArea {
  scrollTop = 0;
  constructor(
    private box: Box = { left: 0, top: 100, right: 300, bottom: 500 },
    private max = 1000,
  ) {}
  rect() {
    return this.box;
  }
  scrollBy(dy: number) {
    this.scrollTop = Math.max(0, Math.min(this.max, this.scrollTop + dy));
  }
}

const GRID = { grid: true };

function rig(
  options: { hit?: (x: number, y: number) => DragHit | null; quadrant?: (x: number, y: number) => number | null } = {},
) {
  const calls: Call[] = [];
  const frames = new Map<number, () => void>();
  let nextFrame = 1;
  const record =
    (name: string) =>
    (...args: unknown[]) =>
      void calls.push([name, ...args]);
  const ports: RowDragPorts<typeof GRID> = {
    hitTest: (x, y) => options.hit?.(x, y) ?? null,
    quadrantAt: (_grid, x, y) => options.quadrant?.(x, y) ?? null,
    startTaskDrag: record('startTaskDrag'),
    startSubtaskDrag: record('startSubtaskDrag'),
    setDropBefore: record('setDropBefore'),
    setTaskDropTarget: record('setTaskDropTarget'),
    setSubtaskDropTarget: record('setSubtaskDropTarget'),
    reorderTask: record('reorderTask'),
    reorderSubtask: record('reorderSubtask'),
    finishTaskDrag: record('finishTaskDrag'),
    finishSubtaskDrag: record('finishSubtaskDrag'),
    quadrantHover: record('quadrantHover'),
    quadrantDrop: record('quadrantDrop'),
    requestFrame: (callback) => {
      frames.set(nextFrame, callback);
      return nextFrame++;
    },
    cancelFrame: (handle) => void frames.delete(handle),
  };
  const drag = createRowDrag(ports);
  return {
    drag,
    calls,
    names: () => calls.map((call) => call[0]),
    frames,
    /** Runs the frames that are pending now, as one animation frame does. */
    runFrame() {
      const pending = [...frames.entries()];
      frames.clear();
      for (const [, callback] of pending) callback();
    },
  };
}

const pointer = (x: number, y: number, pointerId = 1) => ({ pointerId, x, y });
const press = (
  x: number,
  y: number,
  extra: Partial<{ pointerId: number; isPrimary: boolean; button: number }> = {},
) => ({
  pointerId: 1,
  x,
  y,
  isPrimary: true,
  button: 0,
  ...extra,
});
function target(
  kind: 'task' | 'subtask' | 'quadrant',
  container: ScrollArea | null = new FakeScroll(),
): PressTarget<unknown> {
  return { subtaskId: kind === 'subtask' ? 's1' : null, container, grid: kind === 'quadrant' ? GRID : null };
}

describe('a press', () => {
  it.each([
    ['a secondary pointer', press(10, 200, { isPrimary: false }), target('task')],
    ['another button than the main one', press(10, 200, { button: 2 }), target('task')],
    ['a handle without a scroll container', press(10, 200), target('task', null)],
  ])('is ignored for %s', (_, sample, where) => {
    const { drag } = rig();
    expect(drag.press(sample, where)).toBe(false);
    expect(drag.view.grabbing).toBe(false);
  });

  it('grabs at once, and a second press while held is ignored', () => {
    const { drag } = rig();
    expect(drag.press(press(10, 200), target('task'))).toBe(true);
    expect(drag.view.grabbing).toBe(true);
    expect(drag.press(press(10, 200, { pointerId: 2 }), target('subtask'))).toBe(false);
  });

  it('with less than 4 px of movement changes nothing and only clears the drag', () => {
    const { drag, calls } = rig({ hit: () => ({ id: 'b', before: true }) });
    drag.press(press(10, 200), target('task'));
    drag.move(pointer(12, 202)); // 2.8 px away
    drag.release(pointer(12, 202), 'up');
    expect(calls).toEqual([['finishTaskDrag']]);
    expect(drag.view).toEqual({ grabbing: false, moving: null, preview: null });
  });
});

describe('a list drag', () => {
  it('starts at 4 px, follows the pointer and the scrolling, and drops where it is released', () => {
    const scroll = new FakeScroll();
    const hits: Record<number, DragHit | null> = {
      210: { id: 'b', before: true },
      260: null,
      300: { id: 'c', before: false },
    };
    const { drag, calls } = rig({ hit: (_x, y) => hits[y] ?? null });
    drag.press(press(10, 206), target('task', scroll));
    drag.move(pointer(10, 210));
    expect(calls.slice(0, 3)).toEqual([['startTaskDrag'], ['setDropBefore', true], ['setTaskDropTarget', 'b']]);
    expect(drag.view.moving).toEqual({ subtaskId: null, offset: 4 });

    scroll.scrollTop = 30;
    drag.move(pointer(10, 260));
    expect(calls.at(-1)).toEqual(['setTaskDropTarget', null]);
    expect(drag.view.moving).toEqual({ subtaskId: null, offset: 84 });

    calls.length = 0;
    drag.release(pointer(10, 300), 'up');
    expect(calls).toEqual([['reorderTask', 'c', false]]);
    expect(drag.view).toEqual({ grabbing: false, moving: null, preview: null });
  });

  it.each([
    ['a pointer cancel', 'cancel' as const, { id: 'b', before: true }],
    ['a release over nothing', 'up' as const, null],
  ])('ends without a drop on %s', (_, kind, hit) => {
    const { drag, names } = rig({ hit: () => hit });
    drag.press(press(10, 200), target('task'));
    drag.move(pointer(10, 230));
    drag.release(pointer(10, 230), kind);
    expect(names()).not.toContain('reorderTask');
    expect(names().at(-1)).toBe('finishTaskDrag');
  });

  it('ignores other pointers and the loss of capture that follows a release', () => {
    const { drag, names } = rig({ hit: () => ({ id: 'b', before: false }) });
    drag.press(press(10, 200), target('task'));
    drag.move(pointer(10, 230, 7));
    drag.release(pointer(10, 230, 7), 'up');
    expect(names()).toEqual([]);
    drag.move(pointer(10, 230));
    drag.release(pointer(10, 230), 'up');
    drag.release(pointer(10, 230), 'cancel');
    expect(names().filter((name) => name === 'reorderTask' || name === 'finishTaskDrag')).toEqual(['reorderTask']);
  });
});

describe('a subtask drag', () => {
  it('targets subtasks of its own task and reorders among them', () => {
    const { drag, calls } = rig({ hit: (_x, y) => (y > 220 ? { id: 's3', before: false } : null) });
    drag.press(press(10, 200), target('subtask'));
    drag.move(pointer(10, 210));
    expect(calls).toEqual([
      ['startSubtaskDrag', 's1'],
      ['setSubtaskDropTarget', null],
    ]);
    expect(drag.view.moving).toEqual({ subtaskId: 's1', offset: 10 });
    drag.move(pointer(10, 230));
    expect(calls.slice(-2)).toEqual([
      ['setDropBefore', false],
      ['setSubtaskDropTarget', 's3'],
    ]);
    drag.release(pointer(10, 230), 'up');
    expect(calls.at(-1)).toEqual(['reorderSubtask', 's3', false]);
  });

  it('ends without a drop over no subtask of its task', () => {
    const { drag, names } = rig();
    drag.press(press(10, 200), target('subtask'));
    drag.move(pointer(10, 240));
    drag.release(pointer(10, 240), 'up');
    expect(names()).toEqual(['startSubtaskDrag', 'setSubtaskDropTarget', 'finishSubtaskDrag']);
  });
});

describe('a quadrant drag', () => {
  // Quadrants: x below 150 is 0, from 150 on is 1; nothing below y 450.
  const quadrant = (x: number, y: number) => (y >= 450 ? null : x < 150 ? 0 : 1);

  it('reports the quadrant under the pointer, shows a preview, and drops into it', () => {
    const { drag, calls } = rig({ quadrant });
    drag.press(press(10, 200), target('quadrant'));
    drag.move(pointer(200, 200));
    expect(calls).toEqual([['quadrantHover', 1]]);
    expect(drag.view.preview).toEqual({ x: 200, y: 200 });
    expect(drag.view.moving).toBeNull();
    drag.release(pointer(200, 210), 'up');
    expect(calls.slice(1)).toEqual([
      ['quadrantHover', null],
      ['quadrantDrop', 1],
    ]);
    expect(drag.view.preview).toBeNull();
  });

  it.each([
    ['outside the grid', 'up' as const, pointer(200, 460)],
    ['on a pointer cancel', 'cancel' as const, pointer(200, 200)],
  ])('drops nothing %s', (_, kind, at) => {
    const { drag, calls } = rig({ quadrant });
    drag.press(press(10, 200), target('quadrant'));
    drag.move(at);
    drag.release(at, kind);
    expect(calls.at(-1)).toEqual(['quadrantHover', null]);
    expect(calls.map((call) => call[0])).not.toContain('quadrantDrop');
  });

  it('scrolls the container 10 px a frame while the pointer rests in an edge band, until the end', () => {
    const scroll = new FakeScroll({ left: 0, top: 100, right: 300, bottom: 500 }, 35);
    const { drag, calls, frames, runFrame } = rig({ quadrant });
    drag.press(press(10, 300), target('quadrant', scroll));
    drag.move(pointer(100, 480)); // 20 px above the bottom edge
    expect(scroll.scrollTop).toBe(0);
    runFrame();
    expect(scroll.scrollTop).toBe(10);
    runFrame();
    runFrame();
    runFrame();
    expect(scroll.scrollTop).toBe(35);
    runFrame(); // the end: nothing moved, no further frame
    expect(scroll.scrollTop).toBe(35);
    expect(frames.size).toBe(0);
    // The highlight was reported again at every frame that scrolled.
    expect(calls.filter((call) => call[0] === 'quadrantHover')).toHaveLength(5);

    drag.move(pointer(100, 110)); // within the top band
    runFrame();
    expect(scroll.scrollTop).toBe(25);
  });

  it.each([
    ['in the middle', 100, 300],
    ['left of the container', -1, 480],
    ['on its bottom edge, which lies outside', 100, 500],
  ])('does not scroll with the pointer %s', (_, x, y) => {
    const scroll = new FakeScroll();
    const { drag, frames } = rig();
    drag.press(press(10, 300), target('quadrant', scroll));
    drag.move(pointer(x, y));
    expect(frames.size).toBe(0);
  });

  it('keeps only one frame pending: every move cancels the one before', () => {
    const { drag, frames } = rig();
    drag.press(press(10, 300), target('quadrant', new FakeScroll()));
    drag.move(pointer(100, 480));
    drag.move(pointer(100, 485));
    expect(frames.size).toBe(1);
    drag.release(pointer(100, 485), 'cancel');
    expect(frames.size).toBe(0);
  });

  it('makes a subtask handle in a quadrant row a subtask drag', () => {
    const { drag, names } = rig();
    drag.press(press(10, 300), { subtaskId: 's1', container: new FakeScroll(), grid: GRID });
    drag.move(pointer(10, 320));
    expect(names()[0]).toBe('startSubtaskDrag');
  });
});

describe('a row that goes away during a drag', () => {
  it.each([
    ['task', 'finishTaskDrag'],
    ['subtask', 'finishSubtaskDrag'],
    ['quadrant', 'quadrantHover'],
  ] as const)('ends a started %s drag without a drop', (kind, finish) => {
    const { drag, calls, frames } = rig({ hit: () => ({ id: 'x', before: true }), quadrant: () => 0 });
    drag.press(press(10, 300), target(kind));
    drag.move(pointer(10, 480));
    calls.length = 0;
    drag.dispose();
    expect(calls).toEqual(kind === 'quadrant' ? [[finish, null]] : [[finish]]);
    expect(frames.size).toBe(0);
    expect(drag.view.grabbing).toBe(false);
  });

  it('tells nobody when the drag had not started', () => {
    const { drag, calls } = rig();
    drag.press(press(10, 300), target('task'));
    drag.dispose();
    expect(calls).toEqual([]);
  });
});
