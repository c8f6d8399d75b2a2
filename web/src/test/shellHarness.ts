// Starting a window shell state over a FakeShellEnvironment under fake timers.

import { vi } from 'vitest';
import { createWindowShellState, WINDOW_SETTINGS_KEY, type WindowShellState } from '../shell/windowShellState';
import type { FakeWindowOptions } from './fakeWindow';
import { FakeShellEnvironment } from './shellEnvironment';

export interface StoredWindowSettings {
  geometry?: unknown;
  pinned?: unknown;
  docking?: unknown;
  opacity?: unknown;
  backgroundColor?: unknown;
}

export function environment(
  options: FakeWindowOptions & { settings?: StoredWindowSettings | string } = {},
): FakeShellEnvironment {
  const { settings, ...windowOptions } = options;
  const stored: Record<string, string> = {};
  if (settings !== undefined) {
    stored[WINDOW_SETTINGS_KEY] = typeof settings === 'string' ? settings : JSON.stringify(settings);
  }
  return new FakeShellEnvironment({ ...windowOptions, stored });
}

/** Mounts the state and lets its start-up run up to and including the first poll step. */
export async function started(env: FakeShellEnvironment): Promise<WindowShellState> {
  const state = createWindowShellState(env);
  state.mount();
  await settle(state.internals.started());
  return state;
}

export function storedSettings(env: FakeShellEnvironment): StoredWindowSettings | undefined {
  return env.memory.json(WINDOW_SETTINGS_KEY) as StoredWindowSettings | undefined;
}

/** Advances fake time in small steps until the promise has settled. */
export async function settle<T>(promise: Promise<T>, limitMs = 10_000): Promise<T> {
  let done = false;
  const watched = promise.finally(() => {
    done = true;
  });
  for (let elapsed = 0; !done; elapsed += 4) {
    if (elapsed > limitMs) throw new Error(`still running after ${limitMs} ms of fake time`);
    await vi.advanceTimersByTimeAsync(4);
  }
  return watched;
}

/** Advances fake time in small steps until the condition holds. */
export async function until(condition: () => boolean, limitMs = 10_000): Promise<void> {
  for (let elapsed = 0; !condition(); elapsed += 4) {
    if (elapsed > limitMs) throw new Error(`condition not met after ${limitMs} ms of fake time`);
    await vi.advanceTimersByTimeAsync(4);
  }
}
