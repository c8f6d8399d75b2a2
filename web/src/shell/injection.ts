import type { InjectionKey } from 'vue';
import type { WindowShellEnvironment } from './windowShellState';

/** Hands the window frame another outside world than the real one, as tests do. */
export const windowShellEnvironmentKey: InjectionKey<WindowShellEnvironment> = Symbol('windowShellEnvironment');
