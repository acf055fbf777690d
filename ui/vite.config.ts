/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// The page is served by the agent from its own URI scheme, so the build must be
// self-contained: no CDN, no network fonts, one stylesheet and one module script.
// Tests run in a zone that differs from UTC and has daylight saving time, so
// that local/UTC mix-ups in the date helpers cannot pass unnoticed.
if (process.env.VITEST) process.env.TZ = 'Europe/Berlin';

export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/setup.ts'],
    restoreMocks: true,
  },
});
