import { describe, expect, it } from 'vitest';
import { rowAt, rowTops, windowSegments, type RowSegment } from './rowWindow';

// Ten rows of 100 px: row i spans [100 i, 100 i + 100).
const keys = Array.from({ length: 10 }, (_, i) => `t${i}`);
const tops = rowTops(keys.length, () => 100);

/** A compact picture of the segments: row keys, and blocks as "[height key]". */
const picture = (segments: RowSegment[]) =>
  segments.map((s) => (s.kind === 'row' ? s.key : `[${s.height} ${s.key}]`)).join(' ');

describe('rowAt', () => {
  it.each([
    [-5, 0],
    [0, 0],
    [99.5, 0],
    [100, 1],
    [950, 9],
    [1000, 10],
    [5000, 10],
  ])('puts y=%s in row %s', (y, row) => {
    expect(rowAt(tops, y)).toBe(row);
  });

  it('finds rows of different heights', () => {
    const mixed = rowTops(4, (i) => [30, 200, 10, 50][i]);
    expect([...mixed]).toEqual([0, 30, 230, 240, 290]);
    expect([29, 30, 229, 235, 289].map((y) => rowAt(mixed, y))).toEqual([0, 1, 1, 2, 3]);
  });
});

describe('windowSegments', () => {
  const view = (viewTop: number, viewBottom: number, extra: Partial<Parameters<typeof windowSegments>[0]> = {}) =>
    picture(windowSegments({ keys, tops, viewTop, viewBottom, margin: 100, ...extra }));

  it.each([
    ['the whole list in view', 0, 1000, {}, '[0 gap:top] t0 t1 t2 t3 t4 t5 t6 t7 t8 t9 [0 gap:bottom]'],
    ['the top of the list', 0, 200, {}, '[0 gap:top] t0 t1 t2 t3 [600 gap:bottom]'],
    ['the middle, with a margin each side', 450, 550, {}, '[300 gap:top] t3 t4 t5 t6 [300 gap:bottom]'],
    ['the end', 850, 1000, {}, '[700 gap:top] t7 t8 t9 [0 gap:bottom]'],
    ['a list above the view draws its last row', 3000, 3400, {}, '[900 gap:top] t9 [0 gap:bottom]'],
    ['a list below the view draws its first row', -900, -500, {}, '[0 gap:top] t0 [900 gap:bottom]'],
    [
      'a held row far below the view',
      0,
      100,
      { pinned: new Set(['t8']) },
      '[0 gap:top] t0 t1 t2 [500 gap:bottom] t8 [100 gap:below:1]',
    ],
    [
      'a focused row far above the view, with its neighbours',
      750,
      850,
      { pinnedWithNeighbours: new Set(['t2']) },
      '[100 gap:above:1] t1 t2 t3 [200 gap:top] t6 t7 t8 t9 [0 gap:bottom]',
    ],
    [
      'a pinned row next to the view joins its run',
      450,
      550,
      { pinned: new Set(['t7']) },
      '[300 gap:top] t3 t4 t5 t6 t7 [200 gap:bottom]',
    ],
    [
      'a pinned task that is not in the list',
      0,
      100,
      { pinned: new Set(['elsewhere']) },
      '[0 gap:top] t0 t1 t2 [700 gap:bottom]',
    ],
  ])('%s', (_, top, bottom, extra, expected) => {
    expect(view(top, bottom, extra)).toBe(expected);
  });

  it('keeps the height of the whole list, whatever it draws', () => {
    for (const [top, pinned] of [
      [0, 't9'],
      [420, 't0'],
      [777, 't4'],
    ] as const) {
      const segments = windowSegments({
        keys,
        tops,
        viewTop: top,
        viewBottom: top + 150,
        margin: 50,
        pinned: new Set([pinned]),
      });
      const height = segments.reduce((sum, s) => sum + (s.kind === 'gap' ? s.height : 100), 0);
      expect(height).toBe(1000);
      const rows = segments.flatMap((s) => (s.kind === 'row' ? [s.index] : []));
      expect(rows.every((index, i) => i === 0 || index > rows[i - 1])).toBe(true);
    }
  });

  it('draws nothing for an empty list', () => {
    expect(windowSegments({ keys: [], tops: rowTops(0, () => 0), viewTop: 0, viewBottom: 500, margin: 100 })).toEqual(
      [],
    );
  });
});
