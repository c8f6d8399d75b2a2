import { listen, type NativeEvent } from './events';
import { invoke } from './transport';

// Operations on the program's one window, labelled "main". Positions and
// sizes are physical pixels in screen coordinates spanning all monitors.

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface Monitor {
  name: string | null;
  scaleFactor: number;
  position: PhysicalPosition;
  size: PhysicalSize;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

export interface CloseRequestedEvent {
  preventDefault(): void;
  isPreventDefault(): boolean;
}

export const MAIN_WINDOW = 'main';

// Names of the window's own events as the shell emits them to the page.
export const WINDOW_MOVED = 'window://moved';
export const WINDOW_RESIZED = 'window://resized';
export const WINDOW_CLOSE_REQUESTED = 'window://close-requested';

type Unlisten = () => Promise<void>;

export class AppWindow {
  constructor(readonly label: string) {}

  private call<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${op}`, { label: this.label, ...args });
  }

  isMinimized(): Promise<boolean> {
    return this.call('is_minimized');
  }
  outerPosition(): Promise<PhysicalPosition> {
    return this.call('outer_position');
  }
  outerSize(): Promise<PhysicalSize> {
    return this.call('outer_size');
  }
  scaleFactor(): Promise<number> {
    return this.call('scale_factor');
  }
  setPosition(position: PhysicalPosition): Promise<void> {
    return this.call('set_position', { x: position.x, y: position.y });
  }
  setSize(size: PhysicalSize): Promise<void> {
    return this.call('set_size', { width: size.width, height: size.height });
  }
  currentMonitor(): Promise<Monitor | null> {
    return this.call('current_monitor');
  }
  primaryMonitor(): Promise<Monitor | null> {
    return this.call('primary_monitor');
  }
  availableMonitors(): Promise<Monitor[]> {
    return this.call('available_monitors');
  }
  cursorPosition(): Promise<PhysicalPosition> {
    return this.call('cursor_position');
  }
  setAlwaysOnTop(value: boolean): Promise<void> {
    return this.call('set_always_on_top', { value });
  }
  minimize(): Promise<void> {
    return this.call('minimize');
  }
  hide(): Promise<void> {
    return this.call('hide');
  }
  /** Asks to close: delivered to the page as a close request while it listens for one. */
  close(): Promise<void> {
    return this.call('close');
  }
  destroy(): Promise<void> {
    return this.call('destroy');
  }
  startDragging(): Promise<void> {
    return this.call('start_dragging');
  }
  toggleMaximize(): Promise<void> {
    return this.call('internal_toggle_maximize');
  }

  private listenHere<T>(event: string, handler: (message: NativeEvent<T>) => void): Promise<Unlisten> {
    return listen<T>(event, handler, { kind: 'Window', label: this.label });
  }

  onMoved(handler: (position: PhysicalPosition) => void): Promise<Unlisten> {
    return this.listenHere<PhysicalPosition>(WINDOW_MOVED, (m) => handler(m.payload));
  }

  onResized(handler: (size: PhysicalSize) => void): Promise<Unlisten> {
    return this.listenHere<PhysicalSize>(WINDOW_RESIZED, (m) => handler(m.payload));
  }

  /**
   * While at least one close-request listener is registered the shell does not
   * close the window on a close request; it delivers the request here. When no
   * handler prevents it, the window is destroyed.
   */
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<Unlisten> {
    return this.listenHere<null>(WINDOW_CLOSE_REQUESTED, async () => {
      let prevented = false;
      const event: CloseRequestedEvent = {
        preventDefault: () => {
          prevented = true;
        },
        isPreventDefault: () => prevented,
      };
      await handler(event);
      if (!prevented) await this.destroy();
    });
  }
}

export const mainWindow = new AppWindow(MAIN_WINDOW);

/** The public face of a window handle, for code that takes `mainWindow` or a stand-in for it. */
export type WindowHandle = Pick<AppWindow, keyof AppWindow>;
