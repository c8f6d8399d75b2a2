// Where the minimise button sends the window: "ask" (the chooser opens),
// "taskbar" (minimised) or "tray" (hidden). One value for the whole page,
// read from storage on first use and shared by the frame and the settings.

import { readonly, ref, type Ref } from 'vue';

export type MinimizeDestination = 'ask' | 'taskbar' | 'tray';

const MINIMIZE_DESTINATION_KEY = 'tavlo.minimize-destination.v1';

const destinations: readonly string[] = ['ask', 'taskbar', 'tray'];

export interface MinimizeDestinationStore {
  destination: Readonly<Ref<MinimizeDestination>>;
  /** Stores the value, then takes it; a refused write is thrown and changes nothing. */
  setDestination(value: MinimizeDestination): void;
}

let store: MinimizeDestinationStore | undefined;

function readStored(): MinimizeDestination {
  try {
    const stored = localStorage.getItem(MINIMIZE_DESTINATION_KEY);
    if (stored !== null && destinations.includes(stored)) return stored as MinimizeDestination;
  } catch {
    // unreadable storage leaves the default, unreported
  }
  return 'ask';
}

export function useMinimizeDestination(): MinimizeDestinationStore {
  if (!store) {
    const destination = ref<MinimizeDestination>(readStored());
    store = {
      destination: readonly(destination),
      setDestination(value) {
        localStorage.setItem(MINIMIZE_DESTINATION_KEY, value);
        destination.value = value;
      },
    };
  }
  return store;
}
