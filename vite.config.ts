import { loadEnv } from 'vite';
import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';
import { assertReleaseSettings, RELEASE_MODE } from './ui/logic/settings.ts';
import { contentSecurityPolicyTag } from './ui/tooling/content-security-policy.ts';
import { preloadFonts } from './ui/tooling/preload-fonts.ts';

const envPrefix = ['SOFTWARE_CENTER_', 'HUB_UPDATE_'];

export default defineConfig(({ mode }) => {
  // The release build must not ship an empty trust list, the loopback service address or a
  // switch that loosens the manifest check, lets anyone in without an account or fakes a Hub
  // update.
  const env = loadEnv(mode, '.', envPrefix);
  if (mode === RELEASE_MODE) assertReleaseSettings({ ...env, PROD: true });
  return {
    root: 'ui',
    base: '/',
    envDir: '..',
    envPrefix,
    plugins: [preact(), preloadFonts(), contentSecurityPolicyTag(env.SOFTWARE_CENTER_API_URL?.trim())],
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
  };
});
