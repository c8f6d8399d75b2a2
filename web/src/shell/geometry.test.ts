import { describe, expect, it } from 'vitest';
import { mainWindowDefinition as def } from '../appConfig';
import { monitor } from '../test/fakeWindow';
import {
  centerOnMonitor,
  clampToWorkArea,
  dockTarget,
  dockTargetX,
  dockTargetY,
  inRevealZone,
  meetsMinimumSize,
  minimumSize,
  monitorByOverlap,
  placeRestoredWindow,
  pointInWindow,
  roundHalfUp,
  slideFrame,
  snapDistance,
  visibleStrip,
  workAreaOverlap,
  type Rect,
} from './geometry';

// Three monitors side by side: one left of the primary at scale 1.25, the
// primary with a 40 px taskbar at the bottom, and a 1.5 one on the right with
// its taskbar on the left.
const left = monitor({ name: 'left', x: -1920, y: 0, width: 1920, height: 1080, scale: 1.25 });
const primary = monitor({
  name: 'primary',
  x: 0,
  y: 0,
  width: 1920,
  height: 1080,
  scale: 1,
  workArea: { height: 1040 },
});
const right = monitor({
  name: 'right',
  x: 1920,
  y: -200,
  width: 2880,
  height: 1800,
  scale: 1.5,
  workArea: { x: 1920 + 72, width: 2880 - 72 },
});
const monitors = [left, primary, right];

describe('roundHalfUp', () => {
  it.each([
    [2.5, 3],
    [-2.5, -2],
    [-1230.5, -1230],
    [-1.5, -1],
    [-0.5, 0],
    [2.4999, 2],
    [-2.5001, -3],
    [7, 7],
  ])('%d → %d', (value, expected) => {
    expect(roundHalfUp(value)).toBe(expected);
  });
});

describe('values derived from the scale factor', () => {
  it.each([
    // scale, snap, strip, minimum size, default size
    [1, 12, 8, [340, 320]],
    [1.25, 15, 10, [425, 400]],
    [1.5, 18, 12, [510, 480]],
    [2, 24, 16, [680, 640]],
    [0.05, 1, 1, [17, 16]],
  ] as const)('scale %d', (scale, snap, strip, [minW, minH]) => {
    expect(snapDistance(scale)).toBe(snap);
    expect(visibleStrip(scale)).toBe(strip);
    expect(minimumSize(def, scale)).toEqual({ width: minW, height: minH });
    expect(meetsMinimumSize({ width: minW, height: minH }, def, scale)).toBe(true);
    expect(meetsMinimumSize({ width: minW - 1, height: minH }, def, scale)).toBe(false);
    expect(meetsMinimumSize({ width: minW, height: minH - 1 }, def, scale)).toBe(false);
  });

  it.each([
    { width: '540', height: 520 },
    { width: 540 },
    { width: Number.NaN, height: 520 },
    { width: Infinity, height: 520 },
  ])('a size that is not two finite numbers never meets the minimum: %o', (size) => {
    expect(meetsMinimumSize(size, def)).toBe(false);
  });
});

describe('clampToWorkArea', () => {
  it.each<[string, Rect, typeof primary, Rect | null]>([
    ['inside stays', { x: 100, y: 50, width: 540, height: 520 }, primary, { x: 100, y: 50, width: 540, height: 520 }],
    [
      'halves round upward',
      { x: 10.5, y: -0.5, width: 540.5, height: 519.5 },
      primary,
      { x: 11, y: 0, width: 541, height: 520 },
    ],
    [
      'past the right edge is pushed in',
      { x: 1800, y: 100, width: 540, height: 520 },
      primary,
      { x: 1380, y: 100, width: 540, height: 520 },
    ],
    [
      'below the taskbar is pushed up',
      { x: 0, y: 900, width: 540, height: 520 },
      primary,
      { x: 0, y: 520, width: 540, height: 520 },
    ],
    [
      'larger than the work area is cut to it',
      { x: -50, y: -50, width: 4000, height: 3000 },
      primary,
      { x: 0, y: 0, width: 1920, height: 1040 },
    ],
    [
      'negative coordinates on the left monitor',
      { x: -1230.5, y: 10, width: 675, height: 650 },
      left,
      { x: -1230, y: 10, width: 675, height: 650 },
    ],
    [
      'left of every edge is pulled to the left edge',
      { x: -2500, y: 0, width: 675, height: 650 },
      left,
      { x: -1920, y: 0, width: 675, height: 650 },
    ],
    [
      'work area offset by a left taskbar',
      { x: 1930, y: -300, width: 810, height: 780 },
      right,
      { x: 1992, y: -200, width: 810, height: 780 },
    ],
    ['zero width', { x: 0, y: 0, width: 0, height: 520 }, primary, null],
    ['negative height', { x: 0, y: 0, width: 540, height: -1 }, primary, null],
    ['size not a number', { x: 0, y: 0, width: Number.NaN, height: 520 }, primary, null],
    [
      'empty work area',
      { x: 0, y: 0, width: 540, height: 520 },
      monitor({ x: 0, y: 0, width: 1920, height: 1080, workArea: { width: 0 } }),
      null,
    ],
  ])('%s', (_, rect, mon, expected) => {
    expect(clampToWorkArea(rect, mon)).toEqual(expected);
  });
});

describe('monitorByOverlap', () => {
  // x 1686: 234 px on the primary's work area and 234 px on the right one's.
  it.each<[string, Rect, typeof primary, string]>([
    ['most overlap wins', { x: 1800, y: 0, width: 540, height: 520 }, primary, 'right'],
    ['a tie goes to the fallback', { x: 1686, y: 0, width: 540, height: 520 }, right, 'right'],
    ['a tie goes to the fallback, either way', { x: 1686, y: 0, width: 540, height: 520 }, primary, 'primary'],
    ['a tie between two others goes to the earlier', { x: -270, y: 0, width: 540, height: 520 }, right, 'left'],
    ['off every monitor gets the fallback', { x: 9000, y: 9000, width: 540, height: 520 }, right, 'right'],
    ['zero size gets the fallback', { x: 100, y: 100, width: 0, height: 0 }, right, 'right'],
    [
      'a position that is not finite gets the fallback',
      { x: Number.NaN, y: 100, width: 540, height: 520 },
      left,
      'left',
    ],
  ])('%s', (_, rect, fallback, expected) => {
    expect(monitorByOverlap(rect, monitors, fallback).name).toBe(expected);
  });

  it('measures the overlap against the work area, not the whole monitor', () => {
    // 40 px of this rectangle lie on the primary's taskbar.
    expect(workAreaOverlap({ x: 0, y: 1000, width: 100, height: 80 }, primary)).toBe(100 * 40);
  });
});

describe('placeRestoredWindow', () => {
  it.each<[string, Record<string, unknown>, Rect | null]>([
    [
      'a saved rectangle comes back as it was',
      { x: 200, y: 100, width: 600, height: 500 },
      { x: 200, y: 100, width: 600, height: 500 },
    ],
    [
      '300 × 300 at scale 1 comes back at the default size',
      { x: 200, y: 100, width: 300, height: 300 },
      { x: 200, y: 100, width: 540, height: 520 },
    ],
    [
      'larger than the work area is cut to it',
      { x: 0, y: 0, width: 2500, height: 1500 },
      { x: 0, y: 0, width: 1920, height: 1040 },
    ],
    [
      'on a monitor that is gone: primary, same coordinates, pushed in',
      { x: 5000, y: 300, width: 600, height: 500 },
      { x: 1320, y: 300, width: 600, height: 500 },
    ],
    [
      "x as text: the work area's left edge",
      { x: '200', y: 100, width: 600, height: 500 },
      { x: 0, y: 100, width: 600, height: 500 },
    ],
    [
      "y missing: the work area's top edge",
      { x: 200, width: 600, height: 500 },
      { x: 200, y: 0, width: 600, height: 500 },
    ],
    ['size missing: the default size', { x: 200, y: 100 }, { x: 200, y: 100, width: 540, height: 520 }],
    [
      "the minimum is taken at the chosen monitor's scale (1.5)",
      { x: 2100, y: 0, width: 500, height: 600 },
      { x: 2100, y: 0, width: 810, height: 780 },
    ],
    [
      'enough at scale 1.5 stays',
      { x: 2100, y: 0, width: 510, height: 480 },
      { x: 2100, y: 0, width: 510, height: 480 },
    ],
    [
      'default size at scale 1.25 on the left monitor',
      { x: -1500.5, y: 20, width: 400, height: 400 },
      { x: -1500, y: 20, width: 675, height: 650 },
    ],
  ])('%s', (_, saved, expected) => {
    expect(placeRestoredWindow(saved, monitors, primary, def)).toEqual(expected);
  });

  it('falls back to the first monitor without a primary, and to none without any monitor', () => {
    expect(placeRestoredWindow({ x: 5000, y: 0, width: 600, height: 500 }, monitors, null, def)).toEqual({
      x: -1920 + 1920 - 600,
      y: 0,
      width: 600,
      height: 500,
    });
    expect(placeRestoredWindow({ x: 0, y: 0, width: 600, height: 500 }, [], null, def)).toBeNull();
  });

  it('gives none for a chosen monitor with an empty work area', () => {
    const broken = monitor({ x: 0, y: 0, width: 1920, height: 1080, workArea: { height: 0 } });
    expect(placeRestoredWindow({ x: 0, y: 0, width: 600, height: 500 }, [broken], broken, def)).toBeNull();
  });
});

describe('centerOnMonitor', () => {
  it.each([
    [
      'a 541 px window left of the primary (the half goes upward)',
      { width: 541, height: 520 },
      left,
      { x: -1230, y: 280 },
    ],
    ['the whole monitor counts, not its work area', { width: 540, height: 520 }, primary, { x: 690, y: 280 }],
    ['a monitor above the primary', { width: 811, height: 781 }, right, { x: 1920 + 1035, y: -200 + 510 }],
  ])('%s', (_, size, mon, expected) => {
    expect(centerOnMonitor(size, mon)).toEqual(expected);
  });
});

describe('dock targets', () => {
  const wa = primary.workArea; // 0,0 1920×1040
  type Row = [string, Rect, number, { x: number; y: number } | null];
  it.each<Row>([
    ['left edge 12 px in at scale 1 docks', { x: 12, y: 300, width: 540, height: 520 }, 1, { x: -540 + 8, y: 300 }],
    ['left edge 13 px in at scale 1 does not', { x: 13, y: 300, width: 540, height: 520 }, 1, null],
    [
      'left edge 18 px in at scale 1.5 docks',
      { x: 18, y: 300, width: 810, height: 780 },
      1.5,
      { x: -810 + 12, y: 300 },
    ],
    ['left edge 19 px in at scale 1.5 does not', { x: 19, y: 300, width: 810, height: 780 }, 1.5, null],
    [
      'left edge 15 px in at scale 1.25 docks with a 10 px strip',
      { x: 15, y: 300, width: 540, height: 520 },
      1.25,
      { x: -540 + 10, y: 300 },
    ],
    [
      'sticking out 12 px past the left edge docks',
      { x: -12, y: 300, width: 540, height: 520 },
      1,
      { x: -532, y: 300 },
    ],
    [
      'right edge within the snap distance',
      { x: 1920 - 540 + 12, y: 300, width: 540, height: 520 },
      1,
      { x: 1912, y: 300 },
    ],
    ['right edge 13 px away does not', { x: 1920 - 540 - 13, y: 300, width: 540, height: 520 }, 1, null],
    [
      'as wide as the work area docks to the left',
      { x: 0, y: 300, width: 1920, height: 520 },
      1,
      { x: -1920 + 8, y: 300 },
    ],
    ['top edge keeps x', { x: 600, y: 5, width: 540, height: 520 }, 1, { x: 600, y: -520 + 8 }],
    ['top and left corner docks left and keeps y', { x: 3, y: 4, width: 540, height: 520 }, 1, { x: -532, y: 4 }],
    ['the bottom edge never docks', { x: 600, y: 1040 - 520, width: 540, height: 520 }, 1, null],
    ['the middle never docks', { x: 600, y: 300, width: 540, height: 520 }, 1, null],
  ])('%s', (_, rect, scale, expected) => {
    const position = { x: rect.x, y: rect.y };
    expect(dockTarget(position, rect, wa, scale)).toEqual(expected);
    if (expected && expected.x !== rect.x) expect(dockTargetX(position, rect, wa, scale)).toBe(expected.x);
    if (expected && expected.y !== rect.y) expect(dockTargetY(position, rect, wa, scale)).toBe(expected.y);
  });

  it.each([
    ['left', 1, primary, { x: 5, y: 100 }],
    ['right', 1, primary, { x: 1920 - 540, y: 100 }],
    ['top', 1, primary, { x: 500, y: 0 }],
    ['left', 1.25, left, { x: -1920, y: 100 }],
    ['right', 1.25, left, { x: -540 + 3, y: 100 }],
    ['left, past a 72 px taskbar', 1.5, right, { x: 1920 + 72, y: 100 }],
    ['top', 1.5, right, { x: 2500, y: -200 + 10 }],
  ] as const)(
    'a window collapsed to the %s at scale %d keeps a strip of its size inside the work area',
    (_, scale, mon, at) => {
      const size = { width: 540, height: 520 };
      const target = dockTarget(at, size, mon.workArea, mon.scaleFactor);
      expect(target).not.toBeNull();
      const strip = visibleStrip(scale);
      const collapsed = { ...target!, ...size };
      const stripArea = target!.y === at.y ? strip * size.height : size.width * strip;
      expect(workAreaOverlap(collapsed, mon)).toBe(stripArea);
    },
  );
});

describe('pointer tests', () => {
  const at = { x: 100, y: 200 };
  const size = { width: 540, height: 520 };
  it.each([
    [{ x: 100, y: 200 }, true],
    [{ x: 639, y: 719 }, true],
    [{ x: 640, y: 300 }, false],
    [{ x: 300, y: 720 }, false],
    [{ x: 99, y: 300 }, false],
  ])('the window is half-open: %o → %s', (point, inside) => {
    expect(pointInWindow(point, at, size)).toBe(inside);
  });

  it('the reveal box spans both positions, half-open, with the size given', () => {
    const expanded = { x: 0, y: 300 };
    const collapsed = { x: -532, y: 300 };
    expect(inRevealZone({ x: -532, y: 300 }, expanded, collapsed, size)).toBe(true);
    expect(inRevealZone({ x: 539, y: 819 }, expanded, collapsed, size)).toBe(true);
    expect(inRevealZone({ x: 540, y: 400 }, expanded, collapsed, size)).toBe(false);
    expect(inRevealZone({ x: 10, y: 299 }, expanded, collapsed, size)).toBe(false);
    expect(inRevealZone({ x: 539, y: 400 }, expanded, collapsed, { width: 500, height: 520 })).toBe(false);
  });
});

describe('slideFrame', () => {
  it('starts at from, eases out and ends exactly at to', () => {
    const from = { x: 12, y: 300 };
    const to = { x: -532, y: 300 };
    expect(slideFrame(from, to, 0)).toEqual(from);
    expect(slideFrame(from, to, 1)).toEqual(to);
    // Ease-out cubic: half the time covers seven eighths of the way.
    expect(slideFrame(from, to, 0.5)).toEqual({ x: roundHalfUp(12 - 544 * 0.875), y: 300 });
  });
});
