import { describe, expect, it } from 'vitest';
import { quadrantIndexOf, quadrantReceiving } from './quadrants';
import type { Task } from './types';

const marks = (important: unknown, urgent: unknown) => ({ important, urgent }) as Pick<Task, 'important' | 'urgent'>;

describe('the quadrants', () => {
  it.each([
    [1, 1, 0],
    [1, 0, 1],
    [0, 1, 2],
    [0, 0, 3],
    // A mark counts as set when it is neither 0 nor empty, whatever its type.
    ['1', '', 1],
    [null, true, 2],
  ])('puts important %j and urgent %j into quadrant %i', (important, urgent, index) => {
    expect(quadrantIndexOf(marks(important, urgent))).toBe(index);
  });

  it.each([
    [2, 'another quadrant', '紧急不重要'],
    [1, 'its own quadrant', null],
    [null, 'no quadrant', null],
    [4, 'an index past the table', null],
    [1.5, 'a fraction', null],
  ])('receives a task of quadrant 1 at %j (%s)', (index, _, heading) => {
    expect(quadrantReceiving(index, marks(1, 0))?.heading ?? null).toBe(heading);
  });
});
