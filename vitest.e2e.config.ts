import { defineConfig } from 'vitest/config';

// The real window, real services and Wine: slow, one file at a time.
export default defineConfig({
  test: {
    include: ['tests/e2e/**/*.test.ts'],
    environment: 'node',
    testTimeout: 120_000,
    hookTimeout: 180_000,
    fileParallelism: false,
    pool: 'forks',
    setupFiles: ['tests/e2e/support/cleanup.ts'],
  },
});
