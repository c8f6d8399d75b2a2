// A complete stand-in for the window shell's outside world: a FakeWindow, the
// program's commands answered in memory, native events that the test emits,
// a storage that can fail, a clock that follows fake timers and a switch for
// reduced motion.

import { mainWindowDefinition } from '../appConfig';
import type { WindowShellEnvironment } from '../shell/windowShellState';
import { FakeWindow, type FakeWindowOptions } from './fakeWindow';
import { MemoryStorage } from './memoryStorage';

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeShellEnvironment implements WindowShellEnvironment {
  readonly win: FakeWindow;
  readonly storage: () => Storage;
  readonly memory: MemoryStorage;
  readonly definition = mainWindowDefinition;
  reducedMotion = false;
  /** The commands invoked so far, by name. */
  readonly invoked: string[] = [];
  /** How each command answers; a thrown value becomes the rejection. Unknown names reject. */
  readonly commands = new Map<string, Handler>();
  private listeners = new Map<string, Set<() => void>>();
  listenError: unknown = undefined;
  /** Delays the reply of every event subscription until release() is called. */
  private heldSubscriptions: (() => void)[] | null = null;

  constructor(options: FakeWindowOptions & { stored?: Record<string, string> } = {}) {
    this.win = new FakeWindow(options);
    this.memory = new MemoryStorage(options.stored);
    this.storage = () => this.memory;
    this.commands.set('startup_center_requested', () => false);
    this.commands.set('acknowledge_startup_center', () => null);
    this.commands.set('show_ready_window', () => {
      this.win.visible = true;
      return null;
    });
  }

  readonly now = (): number => Date.now();
  readonly prefersReducedMotion = (): boolean => this.reducedMotion;

  readonly invoke = async (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.invoked.push(cmd);
    await Promise.resolve();
    const handler = this.commands.get(cmd);
    if (!handler) throw `unknown command ${cmd}`;
    return handler(args);
  };

  readonly listen = async (event: string, handler: () => void): Promise<() => Promise<void>> => {
    if (this.heldSubscriptions) await new Promise<void>((resolve) => this.heldSubscriptions!.push(resolve));
    if (this.listenError !== undefined) throw this.listenError;
    const set = this.listeners.get(event) ?? new Set();
    set.add(handler);
    this.listeners.set(event, set);
    return async () => {
      set.delete(handler);
    };
  };

  holdSubscriptions(): void {
    this.heldSubscriptions = [];
  }

  releaseSubscriptions(): void {
    const held = this.heldSubscriptions ?? [];
    this.heldSubscriptions = null;
    for (const resolve of held) resolve();
  }

  /** A native event reaches the page. */
  emit(event: string): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler();
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }
}
