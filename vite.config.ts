import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';

export default defineConfig({
  root: 'ui',
  base: '/',
  envDir: '..',
  envPrefix: ['SOFTWARE_CENTER_', 'HUB_UPDATE_'],
  plugins: [preact()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  test: {
    root: '.',
    include: ['ui/**/*.test.ts', 'ui/**/*.test.tsx', 'tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});
