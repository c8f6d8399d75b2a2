import { afterEach, describe, expect, it, vi } from 'vitest';
import { hitTestAt, pressContext, quadrantAtPoint } from './rowHitTest';

// A small board drawn by hand: each element stands at a given vertical band,
// and elementFromPoint answers by the band the point falls in.

function fixture() {
  document.body.innerHTML = `
    <section class="task-list">
      <div class="quadrant-grid">
        <section data-task-quadrant="0">
          <div class="quadrant-tasks">
            <article class="task" data-task-id="a">
              <div class="task-row"><button class="handle-a"></button></div>
              <ul><li data-subtask-id="a1"><button class="handle-a1"></button></li></ul>
            </article>
          </div>
        </section>
        <section data-task-quadrant="1">
          <div data-task-quadrant="9">
            <article class="task" data-task-id="b">
              <div class="task-row"></div>
              <ul><li data-subtask-id="b1"></li><li data-subtask-id="b2"></li></ul>
            </article>
          </div>
        </section>
      </div>
      <p class="outside"></p>
    </section>`;
  // Vertical bands [top, bottom) of the elements the pointer can be over.
  const bands: Array<[string, number, number]> = [
    ['[data-task-id="a"] .task-row', 0, 30],
    ['[data-subtask-id="a1"]', 30, 50],
    ['[data-task-id="b"] .task-row', 100, 130],
    ['[data-subtask-id="b1"]', 130, 150],
    ['[data-subtask-id="b2"]', 150, 170],
    ['.outside', 200, 220],
  ];
  for (const [selector, top, bottom] of bands) {
    const element = document.querySelector(selector)!;
    vi.spyOn(element, 'getBoundingClientRect').mockReturnValue({
      top,
      bottom,
      height: bottom - top,
      left: 0,
      right: 300,
      width: 300,
      x: 0,
      y: top,
    } as DOMRect);
  }
  // The grabbing cursor's cover lies over everything.
  const cover = document.body.appendChild(document.createElement('div'));
  cover.setAttribute('data-drag-cursor', '');
  pointAt((_x, y) => {
    const band = bands.find(([, top, bottom]) => y >= top && y < bottom);
    const element = band ? document.querySelector(band[0]) : null;
    return element ? [cover, element, document.body] : [cover, document.body];
  });
}

// The page's stack of elements under a point (the test DOM has no layout).
function pointAt(stack: (x: number, y: number) => Element[]): void {
  Object.defineProperty(document, 'elementsFromPoint', { configurable: true, value: stack });
}

afterEach(() => {
  delete (document as Partial<Document>).elementsFromPoint;
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('the drop target under the pointer', () => {
  it.each([
    ['the upper half of a first line: before that task', 105, false, { id: 'b', before: true }],
    ['its lower half: after it', 120, false, { id: 'b', before: false }],
    ['its subtasks: after it', 160, false, { id: 'b', before: false }],
    ['no task', 210, false, null],
    ['nothing but the cover', 500, false, null],
    ['a subtask of the same task, upper half: before it', 132, true, { id: 'b1', before: true }],
    ['a subtask of the same task, lower half: after it', 168, true, { id: 'b2', before: false }],
    ['the first line of the same task: no subtask', 110, true, null],
    ["another task's subtask: nothing", 40, true, null],
  ])('over %s', (_, y, subtaskDrag, hit) => {
    fixture();
    expect(hitTestAt(document, 10, y, 'b', subtaskDrag)).toEqual(hit);
  });

  it('finds the quadrant that is a child of the grid, not a nested element that looks like one', () => {
    fixture();
    const grid = document.querySelector('.quadrant-grid')!;
    expect(quadrantAtPoint(document, grid, 10, 10)).toBe(0);
    expect(quadrantAtPoint(document, grid, 10, 140)).toBe(1);
    expect(quadrantAtPoint(document, grid, 10, 210)).toBeNull();
    expect(quadrantAtPoint(document, document.createElement('div'), 10, 10)).toBeNull();
  });
});

describe('what a press works in', () => {
  it.each([
    ['the task handle of a list row', '.handle-a', false, false, 'task-list', false],
    ['the task handle of a quadrant row', '.handle-a', false, true, 'task-list', true],
    ['a subtask handle of a quadrant row', '.handle-a1', true, true, 'quadrant-tasks', false],
    ['a subtask handle of a list row', '.handle-a1', true, false, 'task-list', false],
  ])('%s', (_, selector, subtaskHandle, quadrantRow, containerClass, hasGrid) => {
    fixture();
    const container = document.querySelector<HTMLElement>(`.${containerClass}`)!;
    const { container: area, grid } = pressContext(document.querySelector(selector)!, subtaskHandle, quadrantRow);
    container.scrollTop = 7;
    expect(area?.scrollTop).toBe(7);
    expect(grid !== null).toBe(hasGrid);
  });

  it('has no container outside the task list', () => {
    const handle = document.body.appendChild(document.createElement('button'));
    expect(pressContext(handle, false, false).container).toBeNull();
  });
});
