// The release page build itself, as the maker runs it: settings that only tests may use stop it.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeKeyPair } from '../../ui/logic/testing/keys';

const root = join(import.meta.dirname, '../..');

describe('npm run build:release', () => {
  let outDir = '';
  let releaseSettings: Record<string, string> = {};
  beforeAll(async () => {
    outDir = mkdtempSync(join(tmpdir(), 'hub-release-page-'));
    releaseSettings = {
      SOFTWARE_CENTER_API_URL: 'https://accounts.example',
      SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: (await makeKeyPair(2048)).pem,
    };
  });
  afterAll(() => rmSync(outDir, { recursive: true, force: true }));

  function buildRelease(extra: Record<string, string>): { status: number | null; output: string } {
    const env: NodeJS.ProcessEnv = { ...process.env, ...releaseSettings, ...extra };
    // Only the settings of this build: none from the environment the tests run in.
    for (const name of Object.keys(env))
      if (name.startsWith('HUB_UPDATE_') && !(name in extra)) delete env[name];
    const result = spawnSync('npm', ['run', 'build:release', '--', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'warn'], {
      cwd: root,
      env,
      encoding: 'utf8',
    });
    return { status: result.status, output: `${result.stdout}${result.stderr}` };
  }

  // The sources of each directive of the built page's policy.
  function builtPolicy(): Map<string, string[]> {
    const html = readFileSync(join(outDir, 'index.html'), 'utf8');
    const content = /http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(html)?.[1] ?? '';
    return new Map(
      content
        .split(';')
        .map((directive) => directive.trim().split(/\s+/))
        .filter((words) => words[0] !== '')
        .map(([name, ...sources]) => [name, sources]),
    );
  }

  it('lets the page connect to the account service only: no loopback, no socket to its own origin', () => {
    const { status, output } = buildRelease({});
    expect(status, output).toBe(0);
    const policy = builtPolicy();
    expect(policy.get('connect-src')).toEqual(['https://accounts.example']);
    const loopbackOrAny = /127\.0\.0\.1|localhost|\[::1\]|^(?:https?|wss?):$|^\*$/;
    for (const [name, sources] of policy) expect({ [name]: sources.filter((source) => loopbackOrAny.test(source)) }).toEqual({ [name]: [] });
    expect(policy.get('worker-src')).toEqual(["'none'"]);
  }, 60_000);

  it.each([
    ['an offered update', { HUB_UPDATE_MOCK_AVAILABLE: 'available' }, 'HUB_UPDATE_MOCK_AVAILABLE'],
    ['an empty simulated version', { HUB_UPDATE_MOCK_VERSION: '' }, 'HUB_UPDATE_MOCK_VERSION'],
    ['a simulated install error', { HUB_UPDATE_MOCK_INSTALL_ERROR: 'disk full' }, 'HUB_UPDATE_MOCK_INSTALL_ERROR'],
  ])('refuses the Hub update simulation: %s', (_name, extra, named) => {
    const { status, output } = buildRelease(extra);
    expect(status).not.toBe(0);
    expect(output).toContain(`${named} must not be set`);
  }, 60_000);
});
