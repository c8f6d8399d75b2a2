import { ref, shallowRef, type Ref } from 'vue';
import type { ReleaseEntry } from '../board/types';
import { focusLater } from '../focusLater';
import { compareVersions, releaseHistory } from './releaseNotes';
import { WINDOW_SETTINGS_KEY } from './windowShellState';

// What the program tells about itself at start-up: the welcome guide for a
// new user, or the news of the versions added since the user last
// acknowledged them. Decided once per start, from three local-storage keys
// read when the workspace is created: later in the start the window frame
// writes its own settings key, which would make a new user look like an old
// one.

export const WELCOME_SEEN_KEY = 'tavlo.welcome-seen.v1';
export const RELEASE_SEEN_KEY = 'tavlo.release-seen.v1';
/** Written by earlier versions; only read, as the start of RELEASE_SEEN_KEY. */
export const WINDOW_VERSION_KEY = 'tavlo.window-version.v1';

const NO_VERSION = '0.0.0';

export interface StoredVersionKeys {
  /** The guide was shown and not yet closed. */
  welcomePending: boolean;
  /**
   * The user has closed the guide, or used the program before it existed:
   * the window frame's settings are there without a welcome key.
   */
  welcomeSeen: boolean;
  /** The last version whose news the user acknowledged; null when it could not be read. */
  lastVersion: string | null;
}

/**
 * Reads the keys; stores the starting value of the acknowledged version when
 * it is missing. A failing storage ends the reading silently, leaving what
 * was not read at its start value.
 */
function readVersionKeys(storage: Storage | undefined): StoredVersionKeys {
  const keys: StoredVersionKeys = { welcomePending: false, welcomeSeen: false, lastVersion: null };
  if (!storage) return keys;
  try {
    const welcome = storage.getItem(WELCOME_SEEN_KEY);
    keys.welcomePending = welcome === 'pending';
    keys.welcomeSeen = welcome === '1' || (!keys.welcomePending && storage.getItem(WINDOW_SETTINGS_KEY) !== null);
    const seen = storage.getItem(RELEASE_SEEN_KEY);
    if (seen !== null) {
      keys.lastVersion = seen;
    } else {
      keys.lastVersion = storage.getItem(WINDOW_VERSION_KEY) ?? NO_VERSION;
      storage.setItem(RELEASE_SEEN_KEY, keys.lastVersion);
    }
  } catch {
    // A storage that cannot be used shows the dialogs as for a new start.
  }
  return keys;
}

/** The entries newer than base and not newer than the running version, in history order. */
function releasesSince(
  base: string,
  version: string,
  history: readonly ReleaseEntry[] = releaseHistory,
): ReleaseEntry[] {
  if (compareVersions(version, base) <= 0) return [];
  return history.filter(
    (entry) => compareVersions(entry.version, base) > 0 && compareVersions(entry.version, version) <= 0,
  );
}

export type StartupNews = 'welcome' | 'releases' | 'none';

export interface VersionNews {
  showWelcome: Ref<boolean>;
  welcomeButton: Ref<HTMLElement | null>;
  showUpdateNotes: Ref<boolean>;
  updateButton: Ref<HTMLElement | null>;
  newReleases: Ref<ReleaseEntry[]>;
  /** Runs once, after the tasks were loaded at start-up. */
  decideAtStartup(taskCount: number): StartupNews;
  dismissWelcome(): void;
  dismissUpdateNotes(): void;
}

export interface VersionNewsOptions {
  storage: Storage | undefined;
  /** The running version. */
  version: string;
  /** Where the focus goes after either dialog closed. */
  focusAfterClose: () => HTMLElement | null;
  history?: readonly ReleaseEntry[];
}

function attempt(write: () => void): void {
  try {
    write();
  } catch {
    // Not recorded: the dialog comes back at the next start.
  }
}

export function createVersionNews(options: VersionNewsOptions): VersionNews {
  const { storage, version } = options;
  const keys = readVersionKeys(storage);
  const showWelcome = ref(false);
  const welcomeButton = shallowRef<HTMLElement | null>(null);
  const showUpdateNotes = ref(false);
  const updateButton = shallowRef<HTMLElement | null>(null);
  const newReleases = ref<ReleaseEntry[]>([]);

  function decideAtStartup(taskCount: number): StartupNews {
    if (keys.welcomePending || (!keys.welcomeSeen && taskCount === 0)) {
      attempt(() => storage?.setItem(WELCOME_SEEN_KEY, 'pending'));
      showWelcome.value = true;
      void focusLater(() => welcomeButton.value);
      return 'welcome';
    }
    newReleases.value = releasesSince(keys.lastVersion ?? NO_VERSION, version, options.history);
    if (newReleases.value.length === 0) return 'none';
    showUpdateNotes.value = true;
    void focusLater(() => updateButton.value);
    return 'releases';
  }

  function dismissWelcome(): void {
    attempt(() => {
      storage?.setItem(WELCOME_SEEN_KEY, '1');
      storage?.setItem(RELEASE_SEEN_KEY, version);
    });
    showWelcome.value = false;
    void focusLater(options.focusAfterClose);
  }

  function dismissUpdateNotes(): void {
    attempt(() => storage?.setItem(RELEASE_SEEN_KEY, version));
    showUpdateNotes.value = false;
    void focusLater(options.focusAfterClose);
  }

  return {
    showWelcome,
    welcomeButton,
    showUpdateNotes,
    updateButton,
    newReleases,
    decideAtStartup,
    dismissWelcome,
    dismissUpdateNotes,
  };
}
