// Operations that move the window: the one chain every window call goes
// through, placement of a saved rectangle, centring and the slide.

import type { WindowDefinition } from '../appConfig';
import type { WindowHandle } from '../native';
import {
  centerOnMonitor,
  meetsMinimumSize,
  placeRestoredWindow,
  slideFrame,
  type Position,
  type Rect,
  type SavedRect,
} from './geometry';

export type QueueWindowOperation = <T>(op: () => Promise<T>) => Promise<T>;

/**
 * One chain of window operations: each starts once every operation queued
 * before it has settled, and a failure rejects only its own caller. An
 * operation must never queue another from inside itself: it would wait on
 * itself.
 */
export function createWindowQueue(): QueueWindowOperation {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(op: () => Promise<T>): Promise<T> => {
    const result = tail.then(op);
    tail = result.then(
      () => undefined,
      () => undefined,
    );
    return result;
  };
}

const SLIDE_DURATION_MS = 200;
const SLIDE_FRAME_MS = 16;
const RESTORE_PLACE_FAILED = '无法确定窗口恢复位置';

export interface WindowOperationsDeps {
  win: WindowHandle;
  queue: QueueWindowOperation;
  definition: WindowDefinition;
  /** A monotonic clock in milliseconds. */
  now: () => number;
  prefersReducedMotion: () => boolean;
}

/** Asked at each frame of a slide with the position just set; true stops the slide there. */
export type SlideStop = (position: Position) => Promise<boolean>;

export interface WindowOperations {
  /** Places the window for a saved rectangle and answers where it went. */
  placeWindow(saved: SavedRect): Promise<Rect>;
  centerWindow(hasSavedGeometry: boolean): Promise<boolean>;
  animateWindowMove(from: Position, to: Position, stop?: SlideStop): Promise<Position | null>;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function createWindowOperations(deps: WindowOperationsDeps): WindowOperations {
  const { win, queue, definition } = deps;

  async function placeWindow(saved: SavedRect): Promise<Rect> {
    const monitors = await queue(() => win.availableMonitors());
    const primary = await queue(() => win.primaryMonitor());
    const rect = placeRestoredWindow(saved, monitors, primary, definition);
    if (!rect) throw new Error(RESTORE_PLACE_FAILED);
    await queue(() => win.setSize({ width: rect.width, height: rect.height }));
    await queue(() => win.setPosition({ x: rect.x, y: rect.y }));
    return rect;
  }

  // One queued operation; the calls inside go to the window directly.
  function centerWindow(hasSavedGeometry: boolean): Promise<boolean> {
    return queue(async () => {
      if (await win.isMinimized()) return false;
      let monitor = hasSavedGeometry ? await win.currentMonitor() : await win.primaryMonitor();
      if (!monitor) monitor = (await win.availableMonitors())[0] ?? null;
      if (!monitor) return false;
      const size = await win.outerSize();
      if (!meetsMinimumSize(size, definition, await win.scaleFactor())) return false;
      await win.setPosition(centerOnMonitor(size, monitor));
      // Landing on a monitor of another scale factor can change the size.
      const after = await win.outerSize();
      if (after.width !== size.width || after.height !== size.height) {
        if (!meetsMinimumSize(after, definition, await win.scaleFactor())) return false;
        await win.setPosition(centerOnMonitor(after, monitor));
      }
      return true;
    });
  }

  // Time decides the end, not a frame count: a slow set-position call makes
  // fewer, larger steps. The last frame is exactly `to`.
  async function animateWindowMove(from: Position, to: Position, stop?: SlideStop): Promise<Position | null> {
    const duration = deps.prefersReducedMotion() ? 0 : SLIDE_DURATION_MS;
    const start = deps.now();
    for (;;) {
      const progress = duration === 0 ? 1 : Math.min((deps.now() - start) / duration, 1);
      const position = slideFrame(from, to, progress);
      await queue(() => win.setPosition(position));
      if (stop && (await stop(position))) return position;
      if (progress === 1) return null;
      await sleep(SLIDE_FRAME_MS);
    }
  }

  return { placeWindow, centerWindow, animateWindowMove };
}
