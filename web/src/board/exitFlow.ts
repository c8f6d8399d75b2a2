import { ref, shallowRef, type Ref } from 'vue';
import { focusLater } from '../focusLater';
import { errorText, type CloseRequestedEvent } from '../native';
import type { FailedWrite, SaveQueue } from './saveQueue';

// How the program ends at the user's wish. Every close request of the window
// asks first ("关闭应用" then runs the exit); the tray's quit runs the exit at
// once. The exit waits for a composer save in flight and for the save queue,
// asks before a changed composer draft is dropped, and then destroys the
// window, which ends the program. A write that keeps failing must not hold the
// program open for ever: the exit then names it and lets the user retry or
// give up that one write; every later write is still saved before the end.

export const TRAY_EXIT_REQUESTED = 'tray-exit-requested';

function windowCloseFailedMessage(error: unknown): string {
  return `关闭窗口失败：${errorText(error)}`;
}

type Unlisten = () => Promise<void>;

/** What the exit needs of the window: its close requests and its end. */
export interface ExitWindow {
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<Unlisten>;
  destroy(): Promise<void>;
}

/** What the exit reads of the composer, which keeps it out of the shared state's members. */
export interface ComposerProgress {
  /** The composer save that is running, or null. */
  saveInFlight(): Promise<void> | null;
  /** The composer is open and its draft's JSON text differs from the text it had when it opened. */
  draftChanged(): boolean;
}

export interface ExitFlowOptions {
  win: ExitWindow;
  /** Subscribes to a native event from any source. */
  listen: (event: string, handler: () => void) => Promise<Unlisten>;
  queue: SaveQueue;
  composer: ComposerProgress;
  newTaskTitle: Ref<HTMLElement | null>;
}

export interface ExitFlow {
  pendingExitConfirmation: Ref<boolean>;
  pendingWindowClose: Ref<boolean>;
  cancelExitButton: Ref<HTMLElement | null>;
  cancelWindowCloseButton: Ref<HTMLElement | null>;
  /** The write the exit is stuck at, while the dialog about it is shown. */
  failedExitWrite: Ref<FailedWrite | null>;
  /** Writes queued behind the failed one; they are saved before the window goes. */
  writesAfterFailed: Ref<number>;
  cancelFailedExitButton: Ref<HTMLElement | null>;
  requestExit(): Promise<void>;
  discardDraftAndClose(): Promise<void>;
  cancelWindowClose(): void;
  /** Tries the failed write again and goes on with the exit. */
  retryFailedAndExit(): Promise<void>;
  /** Gives up the failed write and goes on with the exit. */
  dropFailedAndExit(): Promise<void>;
  cancelFailedExit(): void;
  /** Registers the close-request and tray-exit listeners; rejects when either cannot be registered. */
  register(): Promise<void>;
  /** Removes what register added, also when its registration is still under way. */
  unregister(): void;
}

export function createExitFlow(options: ExitFlowOptions): ExitFlow {
  const { win, queue, composer, newTaskTitle } = options;
  const pendingExitConfirmation = ref(false);
  const pendingWindowClose = ref(false);
  const cancelExitButton = shallowRef<HTMLElement | null>(null);
  const cancelWindowCloseButton = shallowRef<HTMLElement | null>(null);
  const failedExitWrite = ref<FailedWrite | null>(null);
  const writesAfterFailed = ref(0);
  const cancelFailedExitButton = shallowRef<HTMLElement | null>(null);

  function onCloseRequested(event: CloseRequestedEvent): void {
    // The window stays until the exit itself destroys it.
    event.preventDefault();
    pendingExitConfirmation.value = true;
    void focusLater(cancelExitButton);
  }

  // Destroys the window; a failure leaves it open and is reported where the
  // board reports failed writes.
  async function destroyWindow(): Promise<boolean> {
    try {
      await win.destroy();
      return true;
    } catch (error) {
      queue.saveError.value = windowCloseFailedMessage(error);
      return false;
    }
  }

  async function requestExit(): Promise<void> {
    pendingExitConfirmation.value = false;
    const save = composer.saveInFlight();
    if (save) {
      try {
        await save;
      } catch {
        // The composer shows its own failure and stays open.
        return;
      }
    }
    await queue.flush();
    if (queue.hasPending()) {
      askAboutFailedWrite();
      return;
    }
    if (composer.draftChanged()) {
      pendingWindowClose.value = true;
      void focusLater(cancelWindowCloseButton);
      return;
    }
    await destroyWindow();
  }

  function askAboutFailedWrite(): void {
    const failed = queue.failedWrite();
    if (!failed) return;
    failedExitWrite.value = failed;
    writesAfterFailed.value = Math.max(queue.pendingCount.value - 1, 0);
    void focusLater(cancelFailedExitButton);
  }

  function cancelFailedExit(): void {
    failedExitWrite.value = null;
  }

  async function retryFailedAndExit(): Promise<void> {
    cancelFailedExit();
    await requestExit();
  }

  async function dropFailedAndExit(): Promise<void> {
    cancelFailedExit();
    queue.dropFailed();
    await requestExit();
  }

  async function discardDraftAndClose(): Promise<void> {
    await queue.flush();
    if (queue.hasPending()) {
      cancelWindowClose();
      return;
    }
    if (!(await destroyWindow())) cancelWindowClose();
  }

  function cancelWindowClose(): void {
    pendingWindowClose.value = false;
    void focusLater(newTaskTitle);
  }

  let removals: Unlisten[] = [];
  let registered = true;

  function keep(unlisten: Unlisten): void {
    if (registered) removals.push(unlisten);
    else void unlisten().catch(() => undefined);
  }

  async function register(): Promise<void> {
    registered = true;
    keep(await win.onCloseRequested(onCloseRequested));
    keep(await options.listen(TRAY_EXIT_REQUESTED, () => void requestExit()));
  }

  function unregister(): void {
    registered = false;
    const pending = removals;
    removals = [];
    for (const unlisten of pending) void unlisten().catch(() => undefined);
  }

  return {
    pendingExitConfirmation,
    pendingWindowClose,
    cancelExitButton,
    cancelWindowCloseButton,
    failedExitWrite,
    writesAfterFailed,
    cancelFailedExitButton,
    requestExit,
    discardDraftAndClose,
    cancelWindowClose,
    retryFailedAndExit,
    dropFailedAndExit,
    cancelFailedExit,
    register,
    unregister,
  };
}
