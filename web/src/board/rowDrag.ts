import { reactive } from 'vue';

// The pointer gesture of one task row: press on a handle, a start after
// 4 px of movement, then one of three drags until release, cancel or loss
// of the pointer capture.
//
// - list drag (the task handle of a list row): reorders the task among the
//   visible tasks of its completion state;
// - subtask drag (a subtask handle): reorders the subtask within its task;
// - quadrant drag (the task handle of a quadrant row): moves the task into
//   another quadrant, which changes its marks.
//
// The machine knows nothing of the page: the row hands it the scroll
// container and the grid it found at the press, and answers its hit tests.
// What a drop changes is decided by the workspace state and the list.

/** How far the pointer must move before a press becomes a drag. */
const DRAG_START_PX = 4;
/** The band at the container's top and bottom edges in which a quadrant drag scrolls it. */
const AUTOSCROLL_BAND_PX = 30;
/** How far one animation frame of autoscroll moves. */
const AUTOSCROLL_STEP_PX = 10;

export interface PointerSample {
  pointerId: number;
  x: number;
  y: number;
}

export interface PressSample extends PointerSample {
  isPrimary: boolean;
  button: number;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** The element that scrolls while a drag runs in it. */
export interface ScrollArea {
  readonly scrollTop: number;
  rect(): Box;
  scrollBy(dy: number): void;
}

/** What lies under the pointer: a task (list drag) or a subtask of this row's task (subtask drag). */
export interface DragHit {
  id: string;
  before: boolean;
}

export interface RowDragPorts<Grid> {
  /** The task or subtask under the pointer; for a subtask drag only one of this row's task. */
  hitTest(x: number, y: number, subtaskDrag: boolean): DragHit | null;
  /** The index of the quadrant of the grid under the pointer, or null. */
  quadrantAt(grid: Grid, x: number, y: number): number | null;

  startTaskDrag(): void;
  startSubtaskDrag(subtaskId: string): void;
  setDropBefore(before: boolean): void;
  setTaskDropTarget(taskId: string | null): void;
  setSubtaskDropTarget(subtaskId: string | null): void;
  reorderTask(targetId: string, before: boolean): void;
  reorderSubtask(targetId: string, before: boolean): void;
  finishTaskDrag(): void;
  finishSubtaskDrag(): void;
  quadrantHover(index: number | null): void;
  quadrantDrop(index: number): void;

  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
}

/** What the row draws of a gesture. */
export interface RowDragView {
  /** A handle of this row holds the pointer. */
  grabbing: boolean;
  /** The dragged element (the task when subtaskId is null) and how far it is shifted vertically. */
  moving: { subtaskId: string | null; offset: number } | null;
  /** Where the pointer is during a started quadrant drag. */
  preview: { x: number; y: number } | null;
}

export interface PressTarget<Grid> {
  /** The pressed subtask handle's subtask, or null for the task handle. */
  subtaskId: string | null;
  /** The scroll container among the handle's ancestors; without one the press is ignored. */
  container: ScrollArea | null;
  /** The quadrant grid, given only for the task handle of a quadrant row. */
  grid: Grid | null;
}

interface DragRecord<Grid> {
  pointerId: number;
  startX: number;
  startY: number;
  subtaskId: string | null;
  started: boolean;
  container: ScrollArea;
  scrollAtPress: number;
  grid: Grid | null;
}

export type ReleaseKind = 'up' | 'cancel';

export interface RowDrag {
  readonly view: RowDragView;
  /** True when the press begins a gesture (the row then captures the pointer). */
  press(sample: PressSample, target: PressTarget<unknown>): boolean;
  move(sample: PointerSample): void;
  /** Pointer up, or cancel and loss of capture; only an up after the start drops. */
  release(sample: PointerSample, kind: ReleaseKind): void;
  /** The row goes away: a started drag ends without a drop. */
  dispose(): void;
}

export function createRowDrag<Grid>(ports: RowDragPorts<Grid>): RowDrag {
  const view = reactive<RowDragView>({ grabbing: false, moving: null, preview: null });
  let record: DragRecord<Grid> | null = null;
  let frame: number | null = null;

  function cancelPendingFrame(): void {
    if (frame !== null) ports.cancelFrame(frame);
    frame = null;
  }

  function clear(): void {
    cancelPendingFrame();
    record = null;
    view.grabbing = false;
    view.moving = null;
    view.preview = null;
  }

  function start(current: DragRecord<Grid>): void {
    current.started = true;
    if (current.grid !== null) return;
    if (current.subtaskId !== null) ports.startSubtaskDrag(current.subtaskId);
    else ports.startTaskDrag();
  }

  function listMove(current: DragRecord<Grid>, sample: PointerSample): void {
    const subtaskDrag = current.subtaskId !== null;
    const hit = ports.hitTest(sample.x, sample.y, subtaskDrag);
    view.moving = {
      subtaskId: current.subtaskId,
      offset: sample.y - current.startY + (current.container.scrollTop - current.scrollAtPress),
    };
    if (hit) ports.setDropBefore(hit.before);
    if (subtaskDrag) ports.setSubtaskDropTarget(hit?.id ?? null);
    else ports.setTaskDropTarget(hit?.id ?? null);
  }

  function quadrantMove(current: DragRecord<Grid>, grid: Grid, x: number, y: number): void {
    cancelPendingFrame();
    view.preview = { x, y };
    ports.quadrantHover(ports.quadrantAt(grid, x, y));
    const box = current.container.rect();
    if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) return;
    const step =
      y - box.top < AUTOSCROLL_BAND_PX
        ? -AUTOSCROLL_STEP_PX
        : box.bottom - y <= AUTOSCROLL_BAND_PX
          ? AUTOSCROLL_STEP_PX
          : 0;
    if (step === 0) return;
    frame = ports.requestFrame(() => {
      frame = null;
      if (record !== current) return;
      const before = current.container.scrollTop;
      current.container.scrollBy(step);
      // Scrolling goes on frame by frame while the pointer rests in the
      // band, and stops at the end of the content.
      if (current.container.scrollTop !== before) quadrantMove(current, grid, x, y);
    });
  }

  return {
    view,

    press(sample, target) {
      if (!sample.isPrimary || sample.button !== 0 || record !== null || target.container === null) return false;
      record = {
        pointerId: sample.pointerId,
        startX: sample.x,
        startY: sample.y,
        subtaskId: target.subtaskId,
        started: false,
        container: target.container,
        scrollAtPress: target.container.scrollTop,
        grid: target.subtaskId === null ? (target.grid as Grid | null) : null,
      };
      view.grabbing = true;
      return true;
    },

    move(sample) {
      const current = record;
      if (!current || sample.pointerId !== current.pointerId) return;
      if (!current.started) {
        if (Math.hypot(sample.x - current.startX, sample.y - current.startY) < DRAG_START_PX) return;
        start(current);
      }
      if (current.grid !== null) quadrantMove(current, current.grid, sample.x, sample.y);
      else listMove(current, sample);
    },

    release(sample, kind) {
      const current = record;
      if (!current || sample.pointerId !== current.pointerId) return;
      const drop = kind === 'up' && current.started;
      clear();
      if (current.grid !== null) {
        ports.quadrantHover(null);
        const index = drop ? ports.quadrantAt(current.grid, sample.x, sample.y) : null;
        if (index !== null) ports.quadrantDrop(index);
        return;
      }
      const subtaskDrag = current.subtaskId !== null;
      const hit = drop ? ports.hitTest(sample.x, sample.y, subtaskDrag) : null;
      if (subtaskDrag) {
        if (hit) ports.reorderSubtask(hit.id, hit.before);
        else ports.finishSubtaskDrag();
      } else if (hit) {
        ports.reorderTask(hit.id, hit.before);
      } else {
        ports.finishTaskDrag();
      }
    },

    dispose() {
      const current = record;
      clear();
      if (!current?.started) return;
      if (current.grid !== null) ports.quadrantHover(null);
      else if (current.subtaskId !== null) ports.finishSubtaskDrag();
      else ports.finishTaskDrag();
    },
  };
}
