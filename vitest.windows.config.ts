import { defineConfig } from 'vitest/config';

// The Windows Hub under Wine, its page in Chromium through the WebView2 double's engine mode:
// the engine's own cases, and the real-window suites that run on either engine.
export default defineConfig({
  test: {
    include: [
      'tests/windows/engine/**/*.test.ts',
      'tests/e2e/window.test.ts',
      'tests/e2e/install-road.test.ts',
      'tests/e2e/download-controls.test.ts',
      'tests/e2e/plugin-hosts.test.ts',
      'tests/e2e/bundles.test.ts',
      'tests/e2e/hub-update.test.ts',
      'tests/e2e/killed.test.ts',
      'tests/e2e/renderer.test.ts',
    ],
    environment: 'node',
    env: { HUB_E2E_ENGINE: 'windows' },
    testTimeout: 120_000,
    hookTimeout: 180_000,
    fileParallelism: false,
    pool: 'forks',
    setupFiles: ['tests/e2e/support/cleanup.ts'],
  },
});
