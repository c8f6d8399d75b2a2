import { describe, expect, it } from 'vitest';
import { createRowHeights } from './rowHeights';

describe('row heights', () => {
  const estimate = () => 60;

  it('reserves the estimate, then the first height measured for a shape, then each row its own', () => {
    const heights = createRowHeights();
    expect(heights.extent('a', 'plain', estimate)).toBe(60);
    expect(heights.record('a', 'plain', 80, estimate)).toEqual({ before: 60, changed: true });
    // Rows never drawn take the shape's height; a later row of the shape
    // measured a little differently keeps its own without moving the others.
    expect(heights.extent('b', 'plain', estimate)).toBe(80);
    expect(heights.record('b', 'plain', 80.5, estimate)).toEqual({ before: 80, changed: true });
    expect(heights.extent('b', 'plain', estimate)).toBe(80.5);
    expect(heights.extent('c', 'plain', estimate)).toBe(80);
    expect(heights.record('b', 'plain', 80.5, estimate)).toEqual({ before: 80.5, changed: false });
  });

  it('forgets a row measured in another shape, and every shape when the width changes', () => {
    const heights = createRowHeights();
    heights.record('a', 'with subtasks', 150, estimate);
    expect(heights.extent('a', 'collapsed', estimate)).toBe(60);
    heights.forgetShapes();
    expect(heights.extent('a', 'with subtasks', estimate)).toBe(60);
  });
});
