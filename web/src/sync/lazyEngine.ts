import type { SyncEngine } from './syncEngine';

// The sync engine with its merge, server client and history exchange is
// code that a signed-out start never runs: it is fetched with the first call
// that needs it, and every later call goes straight to it.

let loading: Promise<SyncEngine> | null = null;

function loadEngine(): Promise<SyncEngine> {
  loading ??= import('./syncEngine').then((module) => module.syncEngine);
  return loading;
}

/** The program's sync engine behind a stand-in whose every method loads it first. */
export const lazySyncEngine: SyncEngine = new Proxy({} as SyncEngine, {
  get(_target, name) {
    // Not a promise itself: nothing may take it for one.
    if (name === 'then') return undefined;
    return async (...args: unknown[]) => {
      const engine = await loadEngine();
      const method = engine[name as keyof SyncEngine] as (...a: unknown[]) => unknown;
      return method.apply(engine, args);
    };
  },
});
