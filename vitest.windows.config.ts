import { defineConfig } from 'vitest/config';

// The Windows Hub under Wine, its page in Chromium through the WebView2 double's engine mode.
export default defineConfig({
  test: {
    include: ['tests/windows/engine/**/*.test.ts'],
    environment: 'node',
    testTimeout: 120_000,
    hookTimeout: 180_000,
    fileParallelism: false,
    pool: 'forks',
    setupFiles: ['tests/e2e/support/cleanup.ts'],
  },
});
