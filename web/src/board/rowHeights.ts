// The heights of a list's rows, as far as they are known. A row measured
// while drawn keeps its height as long as its shape (what decides its height:
// finished or not, how many subtasks are shown, ...) stays the same; a row
// never drawn takes the height first measured for a row of the same shape, or
// else an estimate. Heights include the gap below each row.

export interface RowHeights {
  /** The height to reserve for a row. */
  extent(key: string, shape: string, estimate: () => number): number;
  /**
   * Records a measured height. `before` is the height that was reserved for
   * the row; `changed` tells whether any reserved height changed (the row's,
   * or those of the rows of its shape not yet drawn).
   */
  record(key: string, shape: string, measured: number, estimate: () => number): { before: number; changed: boolean };
  /** The width changed: what was learned per shape no longer holds. */
  forgetShapes(): void;
}

export function createRowHeights(): RowHeights {
  const byKey = new Map<string, { shape: string; height: number }>();
  const byShape = new Map<string, number>();

  function extent(key: string, shape: string, estimate: () => number): number {
    const known = byKey.get(key);
    if (known && known.shape === shape) return known.height;
    return byShape.get(shape) ?? estimate();
  }

  return {
    extent,
    record(key, shape, measured, estimate) {
      const before = extent(key, shape, estimate);
      byKey.set(key, { shape, height: measured });
      // The first row measured stands for its shape: rows of one shape may
      // differ by a fraction of a pixel, and following each of them would
      // move every row not drawn, and the view with them, on every scroll.
      const learned = !byShape.has(shape);
      if (learned) byShape.set(shape, measured);
      return { before, changed: learned || Math.abs(before - measured) >= 0.01 };
    },
    forgetShapes() {
      byShape.clear();
      byKey.clear();
    },
  };
}
