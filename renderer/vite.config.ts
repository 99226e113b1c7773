import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';

// The page is served from the program's own content scheme under a strict
// content-security policy: relative asset URLs, no inline scripts, and no
// module-preload polyfill (it would be inlined into the bundle's entry).
export default defineConfig({
  base: './',
  plugins: [vue()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 800,
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
