import type { Box, DragHit, ScrollArea } from './rowDrag';

// The page side of a row's drag: which task or subtask lies under the
// pointer, which quadrant, and the element that scrolls. The dragged element
// takes no pointer events, so the element under the pointer is the one
// beneath it; the cover that shows the grabbing cursor is looked through.

/** The class of the task list's root, the board's scroll container. */
export const TASK_LIST_CLASS = 'task-list';
/** The class of a quadrant's own scrolling task area. */
export const QUADRANT_TASKS_CLASS = 'quadrant-tasks';
/** The class of the quadrant grid. */
const QUADRANT_GRID_CLASS = 'quadrant-grid';

/** Marks the cover that shows the grabbing cursor over the panel during a drag. */
const DRAG_CURSOR_ATTRIBUTE = 'data-drag-cursor';

/** The element under the point, looking through the grabbing cursor's cover. */
function elementAt(doc: Document, x: number, y: number): Element | null {
  return doc.elementsFromPoint(x, y).find((element) => !element.closest(`[${DRAG_CURSOR_ATTRIBUTE}]`)) ?? null;
}

function isAbove(y: number, element: Element): boolean {
  const box = element.getBoundingClientRect();
  return y < box.top + box.height / 2;
}

/**
 * The drop target under the point. For a task drag: the task whose article
 * is there, before it when the point is above the middle of its first line
 * (so over its subtasks the drop goes after it). For a subtask drag: a
 * subtask of `taskId` only.
 */
export function hitTestAt(doc: Document, x: number, y: number, taskId: string, subtaskDrag: boolean): DragHit | null {
  const element = elementAt(doc, x, y);
  const article = element?.closest('article[data-task-id]');
  if (!element || !article) return null;
  if (subtaskDrag) {
    if (article.getAttribute('data-task-id') !== taskId) return null;
    const subtask = element.closest('[data-subtask-id]');
    if (!subtask || !article.contains(subtask)) return null;
    return { id: subtask.getAttribute('data-subtask-id')!, before: isAbove(y, subtask) };
  }
  const row = article.querySelector('.task-row');
  if (!row) return null;
  return { id: article.getAttribute('data-task-id')!, before: isAbove(y, row) };
}

/** The index of the quadrant of `grid` under the point: the nearest ancestor with data-task-quadrant whose parent is the grid. */
export function quadrantAtPoint(doc: Document, grid: Element, x: number, y: number): number | null {
  let node = elementAt(doc, x, y)?.closest('[data-task-quadrant]') ?? null;
  while (node && node.parentElement !== grid) node = node.parentElement?.closest('[data-task-quadrant]') ?? null;
  if (!node) return null;
  const index = Number(node.getAttribute('data-task-quadrant'));
  return Number.isInteger(index) ? index : null;
}

function scrollArea(element: HTMLElement): ScrollArea {
  return {
    get scrollTop() {
      return element.scrollTop;
    },
    rect(): Box {
      const { left, top, right, bottom } = element.getBoundingClientRect();
      return { left, top, right, bottom };
    },
    scrollBy(dy) {
      element.scrollTop += dy;
    },
  };
}

/**
 * What a handle's press works in: the scroll container (a subtask handle in
 * a quadrant row scrolls the quadrant's task area, everything else the task
 * list) and, for the task handle of a quadrant row, the quadrant grid.
 */
export function pressContext(handle: Element, subtaskHandle: boolean, quadrantRow: boolean) {
  const containerElement =
    (subtaskHandle && quadrantRow ? handle.closest(`.${QUADRANT_TASKS_CLASS}`) : null) ??
    handle.closest(`.${TASK_LIST_CLASS}`);
  const grid = !subtaskHandle && quadrantRow ? handle.closest(`.${QUADRANT_GRID_CLASS}`) : null;
  return {
    container: containerElement instanceof HTMLElement ? scrollArea(containerElement) : null,
    grid,
  };
}
