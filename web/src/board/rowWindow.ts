// Which rows of a long list are drawn. A list of thousands of tasks cannot
// be drawn whole at once (every row is a line of controls), so only the rows
// that meet the scroll container's view, plus a margin above and below, are
// drawn; the rows in between are replaced by empty blocks of the height they
// would take, so that the scroll bar, the page order and the positions stay
// as if every row were there. Rows measured once keep their height; the rest
// are estimated.
//
// Some rows must stay drawn wherever they are: the one that holds the
// pointer (its drag ends if it goes) and the one that last had the keyboard
// focus, with its neighbours so that Tab and Shift+Tab reach the next row.

/** A drawn row (by its index in the list) or an empty block standing for the rows that are not drawn. */
export type RowSegment = { kind: 'row'; index: number; key: string } | { kind: 'gap'; height: number; key: string };

/** The top of every row and, last, the height of the whole list: `tops[i]` for row i, `tops[n]` the total. */
export function rowTops(count: number, extent: (index: number) => number): Float64Array {
  const tops = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) tops[i + 1] = tops[i] + extent(i);
  return tops;
}

/** The index of the row that holds the point y (0 above the list, the count below it). */
export function rowAt(tops: Float64Array, y: number): number {
  const count = tops.length - 1;
  if (count <= 0 || y < 0) return 0;
  if (y >= tops[count]) return count;
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (tops[mid] <= y) low = mid;
    else high = mid - 1;
  }
  return low;
}

export interface WindowRequest {
  keys: readonly string[];
  tops: Float64Array;
  /** The part of the list in the scroll container's view, in the list's own coordinates. */
  viewTop: number;
  viewBottom: number;
  /** How far beyond the view rows are drawn, on each side. */
  margin: number;
  /** Rows drawn wherever they are. */
  pinned?: ReadonlySet<string>;
  /** Rows drawn wherever they are, with the row before and after each. */
  pinnedWithNeighbours?: ReadonlySet<string>;
}

/** The rows to draw, in list order, with one block for every run of rows left out. */
export function windowSegments(request: WindowRequest): RowSegment[] {
  const { keys, tops, margin } = request;
  const count = keys.length;
  if (count === 0) return [];
  // A list wholly above or below the view still draws its last or first row.
  const first = Math.min(count - 1, rowAt(tops, request.viewTop - margin));
  const last = Math.min(count - 1, rowAt(tops, request.viewBottom + margin));
  const drawn = new Set<number>();
  for (let i = first; i <= last; i++) drawn.add(i);
  for (const key of request.pinned ?? []) {
    const index = keys.indexOf(key);
    if (index >= 0) drawn.add(index);
  }
  for (const key of request.pinnedWithNeighbours ?? []) {
    const index = keys.indexOf(key);
    if (index < 0) continue;
    for (const near of [index - 1, index, index + 1]) if (near >= 0 && near < count) drawn.add(near);
  }
  const order = [...drawn].sort((a, b) => a - b);
  // The run of drawn rows around the view.
  let runStart = first;
  while (drawn.has(runStart - 1)) runStart--;
  let runEnd = last;
  while (drawn.has(runEnd + 1)) runEnd++;
  // The blocks just above and below that run are always there, even empty,
  // and keep their keys while the view moves: the engine may lose the scroll
  // position when a block of the list's height is taken out of the page or
  // moved, even if another of the same height takes its place at once.
  const segments: RowSegment[] = [];
  let above = 0;
  let below = 0;
  let next = 0;
  for (let i = 0; i < order.length; i++) {
    const index = order[i];
    if (index === runStart) segments.push({ kind: 'gap', height: tops[index] - tops[next], key: 'gap:top' });
    else if (index > next) {
      const key = index < runStart ? `gap:above:${++above}` : `gap:below:${++below}`;
      segments.push({ kind: 'gap', height: tops[index] - tops[next], key });
    }
    segments.push({ kind: 'row', index, key: keys[index] });
    next = index + 1;
    if (index === runEnd) {
      const until = i + 1 < order.length ? order[i + 1] : count;
      segments.push({ kind: 'gap', height: tops[until] - tops[next], key: 'gap:bottom' });
      next = until;
    }
  }
  if (next < count) segments.push({ kind: 'gap', height: tops[count] - tops[next], key: `gap:below:${++below}` });
  return segments;
}
