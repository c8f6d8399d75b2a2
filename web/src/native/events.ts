import { invoke } from './transport';

// Events from the native side. A listener is registered with
// "plugin:event|listen" under a callback number of the page's own; the shell
// then delivers each event by calling window.__norvelIpc.dispatch(callback,
// {event, id, payload}). "plugin:event|unlisten" removes it again.

export interface NativeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventTarget = { kind: 'Any' } | { kind: 'Window'; label: string };

type Callback = (message: NativeEvent | ChannelMessage) => void;

/** One numbered message of an ordered channel, as the shell sends it. */
export interface ChannelMessage {
  index: number;
  message: unknown;
}

const callbacks = new Map<number, Callback>();
let nextCallback = 1;

interface IpcGlobal {
  dispatch(callback: number, message: NativeEvent | ChannelMessage): void;
}

declare global {
  interface Window {
    __norvelIpc?: IpcGlobal;
  }
}

if (typeof window !== 'undefined') {
  window.__norvelIpc = {
    dispatch(callback, message) {
      callbacks.get(callback)?.(message);
    },
  };
}

/** Registers a callback that the shell can call through window.__norvelIpc; returns its number. */
export function registerCallback(callback: (message: unknown) => void): number {
  const id = nextCallback++;
  callbacks.set(id, callback as Callback);
  return id;
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id);
}

/** Delivers a message to a registered callback; the shell does this through window.__norvelIpc. */
export function dispatchNativeEvent(callback: number, message: NativeEvent | ChannelMessage): void {
  callbacks.get(callback)?.(message);
}

export async function listen<T>(
  event: string,
  handler: (message: NativeEvent<T>) => void,
  target: EventTarget = { kind: 'Any' },
): Promise<() => Promise<void>> {
  const callback = nextCallback++;
  callbacks.set(callback, handler as Callback);
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, target, handler: callback });
  } catch (error) {
    callbacks.delete(callback);
    throw error;
  }
  return async () => {
    callbacks.delete(callback);
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}

export function emit(event: string, payload: unknown = null): Promise<void> {
  return invoke('plugin:event|emit', { event, payload });
}

export function emitTo(target: EventTarget, event: string, payload: unknown = null): Promise<void> {
  return invoke('plugin:event|emit_to', { target, event, payload });
}
