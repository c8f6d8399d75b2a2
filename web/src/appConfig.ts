// The page's copy of the program's compiled-in configuration. The native side
// builds its own record from the same values; the two must agree. The page
// reads only the version and the sizes of the first window.

export const appConfig = {
  productName: 'Norvel',
  version: '0.7.0',
  identifier: 'local.tavlo.prototype',
  app: {
    windows: [
      {
        title: 'Norvel',
        width: 540,
        height: 520,
        minWidth: 340,
        minHeight: 320,
        visible: false,
        transparent: true,
        decorations: false,
        resizable: true,
        skipTaskbar: false,
      },
    ],
  },
} as const;

/** Sizes of the main window in logical pixels. */
export interface WindowDefinition {
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
}

export const mainWindowDefinition: WindowDefinition = appConfig.app.windows[0];
