import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';

// The bundle is embedded into the native program and served from its own
// origin, so the output names are fixed: the page's script and stylesheet,
// and a script (with its styles) for each part that the first frame does
// not need and the page fetches when it does.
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
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
  },
});
