import source from '../../src/config/app.conf.json';

// The page's copy of the program's compiled-in configuration. The native side
// builds its own record from the same values; the two must agree. The page
// reads only the version and the sizes of the first window.

// One source for both: the native build reads the same file.
export const appConfig = source;

/** Sizes of the main window in logical pixels. */
export interface WindowDefinition {
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
}

export const mainWindowDefinition: WindowDefinition = appConfig.app.windows[0];
