// The state and behaviour of the window frame: the window settings kept in
// local storage and restored at start-up, start-up centring, telling the
// native side when the window may be shown, tint and cursors, the clock, the
// one chain of window operations, the reopen request and the 150 ms poll that
// drives edge docking.

import { computed, nextTick, onBeforeUnmount, onMounted, ref, watch, type ComputedRef, type Ref } from 'vue';
import { mainWindowDefinition, type WindowDefinition } from '../appConfig';
import { errorText, invoke, listen, mainWindow, type WindowHandle } from '../native';
import {
  DEFAULT_BACKGROUND,
  DEFAULT_OPACITY,
  cursorStyles as buildCursorStyles,
  formatClock,
  hexToRgb,
  isDarkBackground,
  paletteColors,
  parseHexColor,
  parseOpacity,
  type CursorStyles,
  type PaletteColor,
} from './appearance';
import { createDocking, type Docking } from './docking';
import { meetsMinimumSize, type Rect, type SavedRect } from './geometry';
import { createWindowOperations, createWindowQueue, type QueueWindowOperation } from './windowOperations';

export const WINDOW_SETTINGS_KEY = 'tavlo.window-settings.v1';
export const REOPEN_REQUESTED = 'reopen-requested';
const POLL_INTERVAL_MS = 150;
const SHOW_DELAY_MS = 50;
const CLOCK_TICK_MS = 1000;

type Unlisten = () => Promise<void>;

/** What the state needs from the outside world; tests hand in stand-ins. */
export interface WindowShellEnvironment {
  win: WindowHandle;
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  /** Subscribes to a native event addressed to any window. */
  listen: (event: string, handler: () => void) => Promise<Unlisten>;
  storage: () => Storage;
  /** A monotonic clock in milliseconds. */
  now: () => number;
  prefersReducedMotion: () => boolean;
  definition: WindowDefinition;
}

export function defaultWindowShellEnvironment(): WindowShellEnvironment {
  return {
    win: mainWindow,
    invoke,
    listen: (event, handler) => listen(event, handler, { kind: 'Any' }),
    storage: () => localStorage,
    now: () => performance.now(),
    prefersReducedMotion: () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false,
    definition: mainWindowDefinition,
  };
}

export interface WindowShellState {
  pinned: Ref<boolean>;
  docking: Ref<boolean>;
  opacity: Ref<number>;
  backgroundColor: Ref<string>;
  paletteOpen: Ref<boolean>;
  mousePressed: Ref<boolean>;
  dateTime: ComputedRef<string>;
  colors: readonly PaletteColor[];
  rgb: ComputedRef<[number, number, number]>;
  darkBackground: ComputedRef<boolean>;
  cursorStyles: ComputedRef<CursorStyles>;
  /**
   * Whether the panel carries the cursors yet: only from the window's show
   * on, as each cursor is an SVG image that WebKit builds a document for,
   * which would hold up the first frame while no pointer can be over it.
   */
  cursorsApplied: Ref<boolean>;
  error: Ref<string>;
  dockButtonBusy: Ref<boolean>;
  win: WindowHandle;
  closePaletteOutside(event: Event): void;
  togglePin(): Promise<void>;
  toggleDock(): void;
  /** Runs a user action: clears the error line, and shows a failure in it. Never rejects. */
  action(op: () => Promise<unknown>): Promise<void>;
  clearMousePressed(): void;
  /** Start-up: listeners, clock, reopen subscription, restore, show and the poll. */
  mount(): void;
  /** Before the frame goes: nothing is scheduled again and everything is released. */
  teardown(): void;
  /** The inner workings, for tests. */
  internals: WindowShellInternals;
}

export interface WindowShellInternals {
  docking: Docking;
  queueWindowOperation: QueueWindowOperation;
  lastGeometry(): Rect | null;
  settingsLoaded(): boolean;
  /** Resolves when the start-up sequence begun by mount has ended. */
  started(): Promise<void>;
  restoreWindowSettings(): Promise<void>;
  captureWindowGeometry(): Promise<void>;
  saveWindowSettings(): void;
}

export function createWindowShellState(
  env: WindowShellEnvironment = defaultWindowShellEnvironment(),
): WindowShellState {
  const { win, definition } = env;

  const pinned = ref(false);
  const docking = ref(false);
  const opacity = ref(DEFAULT_OPACITY);
  const backgroundColor = ref(DEFAULT_BACKGROUND);
  const paletteOpen = ref(false);
  const mousePressed = ref(false);
  const error = ref('');
  const dockButtonBusy = ref(false);
  const cursorsApplied = ref(false);
  const now = ref(new Date());

  const dateTime = computed(() => formatClock(now.value));
  const rgb = computed(() => hexToRgb(backgroundColor.value));
  const darkBackground = computed(() => isDarkBackground(rgb.value));
  const cursorStyles = computed(() => buildCursorStyles(darkBackground.value));

  let lastGeometry: Rect | null = null;
  let settingsLoaded = false;
  let tornDown = false;
  let clockTimer: ReturnType<typeof setInterval> | undefined;
  let pollTimer: ReturnType<typeof setTimeout> | undefined;
  let unlistenReopen: Unlisten | undefined;
  let unlistenMoved: Unlisten | undefined;
  let unlistenResized: Unlisten | undefined;
  let startup: Promise<void> = Promise.resolve();

  // When a failure at start-up skipped restoring the pin or the docking, the
  // stored value is written back unchanged until the user sets that value
  // anew, so that one bad start does not lose it.
  let keptPinned: boolean | null = null;
  let keptDocking: boolean | null = null;
  watch(pinned, () => (keptPinned = null), { flush: 'sync' });
  watch(docking, () => (keptDocking = null), { flush: 'sync' });

  const queueWindowOperation = createWindowQueue();
  const ops = createWindowOperations({
    win,
    queue: queueWindowOperation,
    definition,
    now: env.now,
    prefersReducedMotion: env.prefersReducedMotion,
  });

  async function applyWindowGeometry(saved: SavedRect): Promise<void> {
    lastGeometry = await ops.placeWindow(saved);
  }

  async function action(op: () => Promise<unknown>): Promise<void> {
    error.value = '';
    try {
      await op();
    } catch (failure) {
      error.value = `窗口操作失败：${errorText(failure)}`;
    }
  }

  function saveWindowSettings(): void {
    if (!settingsLoaded) return;
    const record = {
      geometry: lastGeometry,
      pinned: keptPinned ?? pinned.value,
      docking: keptDocking ?? docking.value,
      opacity: opacity.value,
      backgroundColor: backgroundColor.value,
    };
    try {
      env.storage().setItem(WINDOW_SETTINGS_KEY, JSON.stringify(record));
    } catch (failure) {
      error.value = `窗口设置保存失败：${errorText(failure)}`;
    }
  }

  const docks = createDocking({
    win,
    queue: queueWindowOperation,
    ops,
    definition,
    docking,
    dockButtonBusy,
    error,
    action,
    saveWindowSettings,
    lastGeometry: () => lastGeometry,
    applyWindowGeometry,
  });

  // Slide frames and a collapsed position are never stored: the guard is
  // checked before the queued read and again after it.
  const mayCapture = () => settingsLoaded && !docks.fields.geometryBusy && !docks.isCollapsed();

  async function captureWindowGeometry(): Promise<void> {
    if (!mayCapture()) return;
    try {
      const rect = await queueWindowOperation(async (): Promise<Rect | null> => {
        if (await win.isMinimized()) return null;
        const position = await win.outerPosition();
        const size = await win.outerSize();
        const scale = await win.scaleFactor();
        if (await win.isMinimized()) return null;
        if (!meetsMinimumSize(size, definition, scale)) return null;
        return { x: position.x, y: position.y, width: size.width, height: size.height };
      });
      if (rect && mayCapture()) {
        lastGeometry = rect;
        saveWindowSettings();
      }
    } catch (failure) {
      error.value = `窗口位置保存失败：${errorText(failure)}`;
    }
  }

  async function restoreWindowSettings(): Promise<void> {
    let stored: Record<string, unknown> | null = null;
    let pinRestored = false;
    let dockingRestored = false;
    try {
      const text = env.storage().getItem(WINDOW_SETTINGS_KEY);
      stored = ((text ? JSON.parse(text) : null) as Record<string, unknown> | null) || {};

      const storedOpacity = parseOpacity(stored.opacity);
      if (storedOpacity !== null) opacity.value = storedOpacity;
      const storedColor = parseHexColor(stored.backgroundColor);
      if (storedColor !== null) backgroundColor.value = storedColor;

      const hasGeometry = Boolean(stored.geometry);
      if (hasGeometry) await applyWindowGeometry(stored.geometry as SavedRect);

      if (stored.pinned === true) {
        await queueWindowOperation(() => win.setAlwaysOnTop(true));
        pinned.value = true;
      }
      pinRestored = true;

      docking.value = stored.docking === true;
      docks.fields.awaitPointerEntry = docking.value;
      dockingRestored = true;

      const requested = (await env.invoke('startup_center_requested')) === true;
      if (requested || !hasGeometry) {
        const centred = await ops.centerWindow(hasGeometry);
        if (requested && centred) await env.invoke('acknowledge_startup_center');
      }
    } catch (failure) {
      error.value = `窗口设置恢复失败：${errorText(failure)}`;
      if (stored) {
        if (!pinRestored) keptPinned = stored.pinned === true;
        if (!dockingRestored) keptDocking = stored.docking === true;
      }
    }
    settingsLoaded = true;
    await captureWindowGeometry();
  }

  // Each colour pick and slider movement is stored at once; while restoring
  // nothing is written, as settingsLoaded is still clear.
  watch([opacity, backgroundColor], saveWindowSettings);

  async function togglePin(): Promise<void> {
    await action(async () => {
      const next = !pinned.value;
      await queueWindowOperation(() => win.setAlwaysOnTop(next));
      pinned.value = next;
      saveWindowSettings();
    });
  }

  function closePaletteOutside(event: Event): void {
    const target = event.target;
    if (!(target instanceof Element && target.closest('.palette, .palette-trigger'))) {
      paletteOpen.value = false;
    }
  }

  function clearMousePressed(): void {
    mousePressed.value = false;
  }

  async function pollStep(): Promise<void> {
    pollTimer = undefined;
    try {
      await docks.windowPollStep();
    } finally {
      if (!tornDown) pollTimer = setTimeout(pollStep, POLL_INTERVAL_MS);
    }
  }

  function keep(unlisten: Unlisten, store: (u: Unlisten) => void): void {
    if (tornDown) void unlisten().catch(() => undefined);
    else store(unlisten);
  }

  async function start(): Promise<void> {
    await restoreWindowSettings();
    await nextTick();
    await new Promise((resolve) => setTimeout(resolve, SHOW_DELAY_MS));
    try {
      await env.invoke('show_ready_window');
    } catch (failure) {
      error.value = `无法显示窗口：${errorText(failure)}`;
    }
    cursorsApplied.value = true;
    try {
      const moved = await win.onMoved(() => void captureWindowGeometry());
      keep(moved, (u) => (unlistenMoved = u));
      const resized = await win.onResized(() => void captureWindowGeometry());
      keep(resized, (u) => (unlistenResized = u));
    } catch (failure) {
      error.value = `无法监听窗口变化：${errorText(failure)}`;
    }
    if (!tornDown) await pollStep();
  }

  function mount(): void {
    window.addEventListener('pointerup', clearMousePressed);
    window.addEventListener('blur', clearMousePressed);
    clockTimer = setInterval(() => {
      now.value = new Date();
    }, CLOCK_TICK_MS);
    env
      .listen(REOPEN_REQUESTED, () => {
        docks.fields.reopenPending = true;
      })
      .then(
        (unlisten) => keep(unlisten, (u) => (unlistenReopen = u)),
        (failure) => {
          error.value = `无法监听窗口恢复请求：${errorText(failure)}`;
        },
      );
    startup = start();
  }

  function teardown(): void {
    tornDown = true;
    clearTimeout(pollTimer);
    clearInterval(clockTimer);
    window.removeEventListener('pointerup', clearMousePressed);
    window.removeEventListener('blur', clearMousePressed);
    for (const unlisten of [unlistenReopen, unlistenMoved, unlistenResized]) {
      void unlisten?.().catch(() => undefined);
    }
    unlistenReopen = unlistenMoved = unlistenResized = undefined;
  }

  return {
    pinned,
    docking,
    opacity,
    backgroundColor,
    paletteOpen,
    mousePressed,
    dateTime,
    colors: paletteColors,
    rgb,
    darkBackground,
    cursorStyles,
    cursorsApplied,
    error,
    dockButtonBusy,
    win,
    closePaletteOutside,
    togglePin,
    toggleDock: docks.toggleDock,
    action,
    clearMousePressed,
    mount,
    teardown,
    internals: {
      docking: docks,
      queueWindowOperation,
      lastGeometry: () => lastGeometry,
      settingsLoaded: () => settingsLoaded,
      started: () => startup,
      restoreWindowSettings,
      captureWindowGeometry,
      saveWindowSettings,
    },
  };
}

/** The state bound to the calling component's mount and unmount. */
export function useWindowShellState(env?: WindowShellEnvironment): WindowShellState {
  const state = createWindowShellState(env);
  onMounted(state.mount);
  onBeforeUnmount(state.teardown);
  return state;
}
