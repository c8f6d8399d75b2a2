// A stand-in for the program's window in tests: the same operations as
// `mainWindow` of ../native, over an in-memory screen of monitors, a window
// rectangle and a pointer. Every call is logged; any operation can be made to
// fail. Replies are asynchronous, as they are over the bridge.

import type { CloseRequestedEvent, Monitor, PhysicalPosition, PhysicalSize, WindowHandle } from '../native';

export type WindowOp =
  | 'is_minimized'
  | 'outer_position'
  | 'outer_size'
  | 'scale_factor'
  | 'set_position'
  | 'set_size'
  | 'current_monitor'
  | 'primary_monitor'
  | 'available_monitors'
  | 'cursor_position'
  | 'set_always_on_top'
  | 'minimize'
  | 'hide'
  | 'close'
  | 'destroy'
  | 'start_dragging'
  | 'internal_toggle_maximize';

export interface WindowCall {
  op: WindowOp;
  args?: Record<string, unknown>;
}

interface MonitorSpec {
  name?: string | null;
  x: number;
  y: number;
  width: number;
  height: number;
  scale?: number;
  workArea?: Partial<{ x: number; y: number; width: number; height: number }>;
}

/** A monitor record; the work area is the whole monitor unless given. */
export function monitor(spec: MonitorSpec): Monitor {
  const wa = { x: spec.x, y: spec.y, width: spec.width, height: spec.height, ...spec.workArea };
  return {
    name: spec.name ?? null,
    scaleFactor: spec.scale ?? 1,
    position: { x: spec.x, y: spec.y },
    size: { width: spec.width, height: spec.height },
    workArea: { position: { x: wa.x, y: wa.y }, size: { width: wa.width, height: wa.height } },
  };
}

export interface FakeWindowOptions {
  monitors?: Monitor[];
  /** Index into monitors; null for a display without a primary monitor. */
  primary?: number | null;
  position?: PhysicalPosition;
  size?: PhysicalSize;
  scale?: number;
  pointer?: PhysicalPosition;
  /**
   * When set, a window moved onto a monitor of another scale factor takes
   * that factor and is resized by the ratio, as a system with per-monitor
   * scaling does.
   */
  followMonitorScale?: boolean;
}

type Unlisten = () => Promise<void>;

interface Failure {
  error: unknown;
  remaining: number;
}

export class FakeWindow implements WindowHandle {
  readonly label = 'main';
  monitors: Monitor[];
  primary: number | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  scale: number;
  pointer: PhysicalPosition;
  minimized = false;
  visible = false;
  alwaysOnTop = false;
  destroyed = false;
  followMonitorScale: boolean;
  /** Whether set_position and set_size are followed by moved and resized events, as in the real window. */
  reportsOwnChanges = true;
  readonly calls: WindowCall[] = [];
  /** Runs before each call is answered: lets a test move the pointer mid-slide, for instance. */
  beforeCall: ((call: WindowCall) => void) | null = null;

  private failures = new Map<WindowOp, Failure>();
  private movedHandlers = new Set<(p: PhysicalPosition) => void>();
  private resizedHandlers = new Set<(s: PhysicalSize) => void>();
  private closeHandlers = new Set<(e: CloseRequestedEvent) => void | Promise<void>>();
  private listenFailure: unknown = undefined;

  constructor(options: FakeWindowOptions = {}) {
    this.monitors = options.monitors ?? [monitor({ name: 'screen', x: 0, y: 0, width: 1920, height: 1080 })];
    this.primary = options.primary === undefined ? 0 : options.primary;
    this.position = { ...(options.position ?? { x: 100, y: 100 }) };
    this.size = { ...(options.size ?? { width: 540, height: 520 }) };
    this.scale = options.scale ?? 1;
    this.pointer = { ...(options.pointer ?? { x: 5000, y: 5000 }) };
    this.followMonitorScale = options.followMonitorScale ?? false;
  }

  /** Makes the next `times` calls of the operation reject with the error (a text by default, as the shell does). */
  fail(op: WindowOp, error: unknown = `${op} failed`, times = Infinity): void {
    this.failures.set(op, { error, remaining: times });
  }

  heal(op?: WindowOp): void {
    if (op) this.failures.delete(op);
    else this.failures.clear();
  }

  /** Makes subscriptions to the window's events fail with the error. */
  failSubscriptions(error: unknown = 'listen failed'): void {
    this.listenFailure = error;
  }

  /** The operations called so far, in order, optionally only those named. */
  ops(...only: WindowOp[]): WindowOp[] {
    const all = this.calls.map((c) => c.op);
    return only.length ? all.filter((op) => only.includes(op)) : all;
  }

  positionsSet(): PhysicalPosition[] {
    return this.calls.filter((c) => c.op === 'set_position').map((c) => c.args as unknown as PhysicalPosition);
  }

  clearLog(): void {
    this.calls.length = 0;
  }

  get listenerCount(): number {
    return this.movedHandlers.size + this.resizedHandlers.size + this.closeHandlers.size;
  }

  /** The user drags the window: it moves and the shell reports it. */
  userMove(position: PhysicalPosition): void {
    this.position = { ...position };
    this.emitMoved();
  }

  userResize(size: PhysicalSize): void {
    this.size = { ...size };
    this.emitResized();
  }

  // The shell reports a programmatic move or resize as an event, shortly after the call's reply.
  private later(emit: () => void): void {
    if (this.reportsOwnChanges) setTimeout(emit, 0);
  }

  emitMoved(): void {
    for (const h of [...this.movedHandlers]) h({ ...this.position });
  }

  emitResized(): void {
    for (const h of [...this.resizedHandlers]) h({ ...this.size });
  }

  /** A close request from the window manager, handled as the page's wrapper does. */
  async requestClose(): Promise<void> {
    await this.close();
  }

  private async answer<T>(op: WindowOp, args: Record<string, unknown> | undefined, reply: () => T): Promise<T> {
    const call: WindowCall = args ? { op, args } : { op };
    this.calls.push(call);
    this.beforeCall?.(call);
    await Promise.resolve();
    const failure = this.failures.get(op);
    if (failure && failure.remaining > 0) {
      failure.remaining -= 1;
      if (failure.remaining === 0) this.failures.delete(op);
      throw failure.error;
    }
    return reply();
  }

  private monitorOfWindow(): Monitor | null {
    let best: Monitor | null = null;
    let bestArea = 0;
    for (const m of this.monitors) {
      const w =
        Math.min(this.position.x + this.size.width, m.position.x + m.size.width) -
        Math.max(this.position.x, m.position.x);
      const h =
        Math.min(this.position.y + this.size.height, m.position.y + m.size.height) -
        Math.max(this.position.y, m.position.y);
      const area = Math.max(0, w) * Math.max(0, h);
      if (area > bestArea) {
        best = m;
        bestArea = area;
      }
    }
    return best;
  }

  isMinimized(): Promise<boolean> {
    return this.answer('is_minimized', undefined, () => this.minimized);
  }
  outerPosition(): Promise<PhysicalPosition> {
    return this.answer('outer_position', undefined, () => ({ ...this.position }));
  }
  outerSize(): Promise<PhysicalSize> {
    return this.answer('outer_size', undefined, () => ({ ...this.size }));
  }
  scaleFactor(): Promise<number> {
    return this.answer('scale_factor', undefined, () => this.scale);
  }
  setPosition(position: PhysicalPosition): Promise<void> {
    return this.answer('set_position', { x: position.x, y: position.y }, () => {
      this.position = { x: position.x, y: position.y };
      if (this.followMonitorScale) {
        const m = this.monitorOfWindow();
        if (m && m.scaleFactor !== this.scale) {
          const ratio = m.scaleFactor / this.scale;
          this.size = { width: Math.round(this.size.width * ratio), height: Math.round(this.size.height * ratio) };
          this.scale = m.scaleFactor;
          this.later(() => this.emitResized());
        }
      }
      this.later(() => this.emitMoved());
    });
  }
  setSize(size: PhysicalSize): Promise<void> {
    return this.answer('set_size', { width: size.width, height: size.height }, () => {
      this.size = { width: size.width, height: size.height };
      this.later(() => this.emitResized());
    });
  }
  currentMonitor(): Promise<Monitor | null> {
    return this.answer('current_monitor', undefined, () => this.monitorOfWindow());
  }
  primaryMonitor(): Promise<Monitor | null> {
    return this.answer('primary_monitor', undefined, () =>
      this.primary === null ? null : (this.monitors[this.primary] ?? null),
    );
  }
  availableMonitors(): Promise<Monitor[]> {
    return this.answer('available_monitors', undefined, () => [...this.monitors]);
  }
  cursorPosition(): Promise<PhysicalPosition> {
    return this.answer('cursor_position', undefined, () => ({ ...this.pointer }));
  }
  setAlwaysOnTop(value: boolean): Promise<void> {
    return this.answer('set_always_on_top', { value }, () => {
      this.alwaysOnTop = value;
    });
  }
  minimize(): Promise<void> {
    return this.answer('minimize', undefined, () => {
      this.minimized = true;
    });
  }
  hide(): Promise<void> {
    return this.answer('hide', undefined, () => {
      this.visible = false;
    });
  }
  async close(): Promise<void> {
    await this.answer('close', undefined, () => undefined);
    if (this.closeHandlers.size === 0) {
      this.destroyed = true;
      return;
    }
    // As the page's wrapper does: each handler that does not prevent the
    // request lets the window be destroyed.
    for (const h of [...this.closeHandlers]) {
      let prevented = false;
      await h({
        preventDefault: () => {
          prevented = true;
        },
        isPreventDefault: () => prevented,
      });
      if (!prevented) await this.destroy();
    }
  }
  destroy(): Promise<void> {
    return this.answer('destroy', undefined, () => {
      this.destroyed = true;
    });
  }
  startDragging(): Promise<void> {
    return this.answer('start_dragging', undefined, () => undefined);
  }
  toggleMaximize(): Promise<void> {
    return this.answer('internal_toggle_maximize', undefined, () => undefined);
  }

  private subscribe<H>(set: Set<H>, handler: H): Promise<Unlisten> {
    if (this.listenFailure !== undefined) return Promise.reject(this.listenFailure);
    set.add(handler);
    return Promise.resolve(async () => {
      set.delete(handler);
    });
  }

  onMoved(handler: (position: PhysicalPosition) => void): Promise<Unlisten> {
    return this.subscribe(this.movedHandlers, handler);
  }
  onResized(handler: (size: PhysicalSize) => void): Promise<Unlisten> {
    return this.subscribe(this.resizedHandlers, handler);
  }
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<Unlisten> {
    return this.subscribe(this.closeHandlers, handler);
  }
}
