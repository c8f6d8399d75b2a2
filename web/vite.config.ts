import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';

// The bundle is embedded into the native program and served from its own
// origin, so the output names are fixed: one script and one stylesheet.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index.js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    // A test ends on what it waits for; these limits only end one that would
    // never end, and a busy two-core machine may take many times the usual.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
