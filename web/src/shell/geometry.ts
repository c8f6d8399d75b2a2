// Pure rules for placing and docking the window. Nothing here touches the
// window. Every position and size is in physical pixels in the screen
// coordinates that span all monitors; the window definition is in logical
// pixels and is scaled where it meets physical values.

import type { WindowDefinition } from '../appConfig';
import type { Monitor } from '../native';

export interface Position {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Rect extends Position, Size {}

/** A rectangle as it may come back from storage: any member may be missing or of another type. */
export interface SavedRect {
  x?: unknown;
  y?: unknown;
  width?: unknown;
  height?: unknown;
}

export type WorkArea = Monitor['workArea'];

/**
 * Nearest integer with halves going towards positive infinity: 2.5 → 3,
 * −2.5 → −2. Negative coordinates are common on monitors left of or above the
 * primary one, where rounding halves away from zero would differ.
 */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** Snap distance to an edge, in physical pixels, at scale factor s. */
export function snapDistance(scaleFactor: number): number {
  return roundHalfUp(12 * scaleFactor);
}

/** How much of a docked window stays inside the work area. */
export function visibleStrip(scaleFactor: number): number {
  return Math.max(1, roundHalfUp(8 * scaleFactor));
}

export function minimumSize(definition: WindowDefinition, scaleFactor: number): Size {
  return {
    width: roundHalfUp(definition.minWidth * scaleFactor),
    height: roundHalfUp(definition.minHeight * scaleFactor),
  };
}

export function meetsMinimumSize(
  size: { width?: unknown; height?: unknown },
  definition: WindowDefinition,
  scaleFactor = 1,
): boolean {
  const { width, height } = size;
  if (!isFiniteNumber(width) || !isFiniteNumber(height)) return false;
  const min = minimumSize(definition, scaleFactor);
  return width >= min.width && height >= min.height;
}

function workAreaRect(monitor: Monitor): Rect {
  const { position, size } = monitor.workArea;
  return { x: position.x, y: position.y, width: size.width, height: size.height };
}

export function workAreaOverlap(rect: Rect, monitor: Monitor): number {
  const wa = workAreaRect(monitor);
  const w = Math.min(rect.x + rect.width, wa.x + wa.width) - Math.max(rect.x, wa.x);
  const h = Math.min(rect.y + rect.height, wa.y + wa.height) - Math.max(rect.y, wa.y);
  return Math.max(0, w) * Math.max(0, h);
}

/**
 * The monitor whose work area overlaps the rectangle most. The fallback wins
 * ties, then the monitor listed first; a rectangle without a finite position,
 * or of zero width or height, gets the fallback.
 */
export function monitorByOverlap(rect: Rect, monitors: readonly Monitor[], fallback: Monitor): Monitor {
  if (!Number.isFinite(rect.x) || !Number.isFinite(rect.y)) return fallback;
  let best = fallback;
  let bestOverlap = workAreaOverlap(rect, fallback);
  for (const monitor of monitors) {
    const overlap = workAreaOverlap(rect, monitor);
    if (overlap > bestOverlap) {
      best = monitor;
      bestOverlap = overlap;
    }
  }
  return best;
}

/**
 * Fits the rectangle into the monitor's work area: a larger one is cut to it,
 * one that sticks out is pushed in (the left and top edges win). None for a
 * rectangle without a positive finite size or for an empty work area.
 */
export function clampToWorkArea(rect: Rect, monitor: Monitor): Rect | null {
  if (!isFiniteNumber(rect.width) || !isFiniteNumber(rect.height)) return null;
  if (rect.width <= 0 || rect.height <= 0) return null;
  const wa = workAreaRect(monitor);
  if (wa.width <= 0 || wa.height <= 0) return null;
  const width = Math.min(roundHalfUp(rect.width), wa.width);
  const height = Math.min(roundHalfUp(rect.height), wa.height);
  const x = Math.max(wa.x, Math.min(roundHalfUp(rect.x), wa.x + wa.width - width));
  const y = Math.max(wa.y, Math.min(roundHalfUp(rect.y), wa.y + wa.height - height));
  return { x, y, width, height };
}

function asNumber(value: unknown): number {
  return typeof value === 'number' ? value : Number.NaN;
}

/**
 * Where a saved rectangle is restored: on the monitor it overlaps most (the
 * primary one otherwise), at the default size when the saved one is too small
 * or not a size, at the work area's corner for coordinates that are not
 * numbers, and pushed into the work area.
 */
export function placeRestoredWindow(
  saved: SavedRect,
  monitors: readonly Monitor[],
  primary: Monitor | null,
  definition: WindowDefinition,
): Rect | null {
  const base = primary ?? monitors[0];
  if (!base) return null;
  const probe: Rect = {
    x: asNumber(saved.x),
    y: asNumber(saved.y),
    width: asNumber(saved.width),
    height: asNumber(saved.height),
  };
  const monitor = monitorByOverlap(probe, monitors, base);
  const scale = isFiniteNumber(monitor.scaleFactor) ? monitor.scaleFactor : 1;
  const size = meetsMinimumSize(saved, definition, scale)
    ? { width: probe.width, height: probe.height }
    : { width: definition.width * scale, height: definition.height * scale };
  const wa = monitor.workArea.position;
  const x = isFiniteNumber(saved.x) ? saved.x : wa.x;
  const y = isFiniteNumber(saved.y) ? saved.y : wa.y;
  return clampToWorkArea({ x, y, ...size }, monitor);
}

/** The position that centres a window of this size on the whole monitor (not its work area). */
export function centerOnMonitor(size: Size, monitor: Monitor): Position {
  return {
    x: roundHalfUp(monitor.position.x + (monitor.size.width - size.width) / 2),
    y: roundHalfUp(monitor.position.y + (monitor.size.height - size.height) / 2),
  };
}

/**
 * The x a window slides to when it docks to the left or right edge of the
 * work area, or null when it is not within the snap distance of either. The
 * distance counts on both sides of the edge; left wins over right.
 */
export function dockTargetX(position: Position, size: Size, workArea: WorkArea, scaleFactor: number): number | null {
  const snap = snapDistance(scaleFactor);
  const strip = visibleStrip(scaleFactor);
  const left = workArea.position.x;
  const right = left + workArea.size.width;
  if (Math.abs(position.x - left) <= snap) return left - size.width + strip;
  if (Math.abs(position.x + size.width - right) <= snap) return right - strip;
  return null;
}

/** The y a window slides to when it docks to the top edge; there is no docking at the bottom. */
export function dockTargetY(position: Position, size: Size, workArea: WorkArea, scaleFactor: number): number | null {
  const top = workArea.position.y;
  if (Math.abs(position.y - top) <= snapDistance(scaleFactor)) {
    return top - size.height + visibleStrip(scaleFactor);
  }
  return null;
}

/** Where a window docks, if anywhere: left or right first, then top. */
export function dockTarget(position: Position, size: Size, workArea: WorkArea, scaleFactor: number): Position | null {
  const x = dockTargetX(position, size, workArea, scaleFactor);
  if (x !== null) return { x, y: position.y };
  const y = dockTargetY(position, size, workArea, scaleFactor);
  if (y !== null) return { x: position.x, y };
  return null;
}

/** Half-open test of a point against the window's whole outer rectangle. */
export function pointInWindow(point: Position, position: Position, size: Size): boolean {
  return (
    position.x <= point.x &&
    point.x < position.x + size.width &&
    position.y <= point.y &&
    point.y < position.y + size.height
  );
}

/** Whether the point lies in the box spanning the window at both positions. */
export function inRevealZone(point: Position, expanded: Position, collapsed: Position, size: Size): boolean {
  const left = Math.min(expanded.x, collapsed.x);
  const top = Math.min(expanded.y, collapsed.y);
  const right = Math.max(expanded.x, collapsed.x) + size.width;
  const bottom = Math.max(expanded.y, collapsed.y) + size.height;
  return left <= point.x && point.x < right && top <= point.y && point.y < bottom;
}

/** One frame of a slide: ease-out cubic at progress p (0 to 1), made whole. */
export function slideFrame(from: Position, to: Position, progress: number): Position {
  const eased = 1 - (1 - progress) ** 3;
  return {
    x: roundHalfUp(from.x + (to.x - from.x) * eased),
    y: roundHalfUp(from.y + (to.y - from.y) * eased),
  };
}
