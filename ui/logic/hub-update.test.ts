import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_NAME } from './host';
import {
  checkHubUpdate,
  hubUpdateButtonLabel,
  hubUpdateStatusText,
  pressHubUpdateButton,
  progressText,
  runHubUpdateCheck,
  type HubUpdateEnvironment,
} from './hub-update';
import { readHubUpdateMockSettings } from './settings';
import { createAppState } from './state';
import { FakeHost } from './testing/fake-host';
import { testSettings } from './testing/settings';

function fromQuery(query: string, native = false): HubUpdateEnvironment {
  return { mock: () => readHubUpdateMockSettings({}, query), nativeSupported: () => native };
}

function freshState() {
  return createAppState({ settings: testSettings(false), storage: new Map() as never });
}

afterEach(() => vi.unstubAllGlobals());

describe('simulation switches', () => {
  it.each([
    ['?hub_update_mock=AVAILABLE', { available: true, source: 'mock', version: '0.1.6', currentVersion: '0.1.0', notes: 'Mock Hub update available for deterministic harness checks.' }],
    ['?hub_update_mock=yes&hub_update_version=%20%20', { available: true, version: '0.1.6' }],
    ['?hub_update_mock=none', { available: false, source: 'mock', message: 'Hub is up to date.' }],
    ['?hub_update_mock=perhaps', { available: false, source: 'unsupported', message: 'Hub updates are available in the installed desktop app.' }],
  ])('%s', async (query, expected) => {
    expect(await checkHubUpdate(fromQuery(query))).toMatchObject(expected);
  });

  it('installs the simulated update without a restart, or fails with the trimmed error', async () => {
    const state = freshState();
    await runHubUpdateCheck(state, false, fromQuery('?hub_update_mock=AVAILABLE'));
    expect(state.statusMessage.value).toBe('Hub update 0.1.6 available');
    const seen: string[] = [];
    const stop = state.statusMessage.subscribe((m) => seen.push(m));
    await pressHubUpdateButton(state, fromQuery('?hub_update_mock=AVAILABLE'));
    stop();
    expect(seen).toContain('Installing Hub update 0.1.6');
    expect(state.hubUpdate.value).toMatchObject({ status: 'installed', message: 'Hub update installed.' });

    const failing = freshState();
    const env = fromQuery('?hub_update_mock=1&hub_update_install_error=%20disk%20full%20');
    await runHubUpdateCheck(failing, false, env);
    await pressHubUpdateButton(failing, env);
    expect(failing.hubUpdate.value).toMatchObject({ status: 'error', message: 'disk full', version: '0.1.6' });
    expect(failing.statusMessage.value).toBe('disk full');
  });

  it('writes only an offer to the status line when the check is quiet', async () => {
    const state = freshState();
    await runHubUpdateCheck(state, false, fromQuery('?hub_update_mock=none'));
    expect(state.statusMessage.value).toBe('');
    await runHubUpdateCheck(state, true, fromQuery('?hub_update_mock=none'));
    expect(state.statusMessage.value).toBe('Hub is up to date.');
  });
});

describe('progress texts', () => {
  it.each([
    [{ received: 0, total: 0 }, 500, 'Downloading Hub update 99%'],
    [{ received: 0, total: 0 }, 0, 'Downloading Hub update'],
    [{ received: 0, total: 1_000_000 }, 10, 'Downloading Hub update 1%'],
    [{ received: 999_990, total: 1_000_000 }, 10, 'Downloading Hub update 99%'],
    [{ received: 0, total: 200 }, 1, 'Downloading Hub update 1%'],
    [{ received: 0, total: 1000 }, 5, 'Downloading Hub update 1%'],
    [{ received: 100, total: 1000 }, 5, 'Downloading Hub update 11%'],
  ])('%o + chunk %d', (counters, chunkLength, text) => {
    expect(progressText({ event: 'Progress', data: { chunkLength } }, '0.2.0', counters)).toBe(text);
  });

  it('round halves upward', () => {
    expect(progressText({ event: 'Progress', data: { chunkLength: 1 } }, 'v', { received: 4, total: 200 })).toBe('Downloading Hub update 3%');
  });
});

describe('native path through the host', () => {
  function hostOffering(version: string | null, packageManager?: boolean) {
    const host = new FakeHost();
    host.on('hub_update_check', () =>
      version ? { rid: 1, version, currentVersion: '0.1.9', date: null, body: 'Fixes', rawJson: {}, ...(packageManager === undefined ? {} : { packageManager }) } : null,
    );
    vi.stubGlobal('window', { [BRIDGE_NAME]: host });
    return host;
  }

  it('reports a host failure as unavailable and the button retries the check', async () => {
    const host = new FakeHost();
    host.on('hub_update_check', () => {
      throw 'Could not fetch a valid release JSON from the remote';
    });
    vi.stubGlobal('window', { [BRIDGE_NAME]: host });
    const state = freshState();
    await runHubUpdateCheck(state, false, fromQuery('', true));
    expect(state.hubUpdate.value).toEqual({ status: 'error', message: 'Hub update check unavailable' });
    expect(state.statusMessage.value).toBe('');
    expect(hubUpdateButtonLabel(state.hubUpdate.value)).toBe('Retry Hub update check');
    expect(host.calls[0]?.args).toEqual({ timeout: 7000 });
  });

  it('checks again at install time, relays progress, then restarts', async () => {
    const host = hostOffering('0.2.0');
    host.on('hub_update_download_and_install', () => null).on('restart_hub', () => null);
    const state = freshState();
    await runHubUpdateCheck(state, false, fromQuery('', true));
    expect(hubUpdateButtonLabel(state.hubUpdate.value)).toBe('Install Hub update 0.2.0');
    await pressHubUpdateButton(state, fromQuery('', true));
    expect(host.names()).toEqual(['hub_update_check', 'hub_update_check', 'hub_update_download_and_install', 'restart_hub']);
    expect(host.calls[2]?.args).toMatchObject({ rid: 1, timeout: 120000 });
    expect(state.hubUpdate.value.status).toBe('installed');
  });

  it('a packaged copy tells of the version and leaves the install to the package manager', async () => {
    const host = hostOffering('0.2.0', true);
    const state = freshState();
    await runHubUpdateCheck(state, false, fromQuery('', true));
    const told = 'Halvane Hub 0.2.0 is available. Update Halvane Hub with your package manager.';
    expect(state.hubUpdate.value).toMatchObject({ status: 'available', version: '0.2.0', packageManager: true });
    expect([state.statusMessage.value, hubUpdateButtonLabel(state.hubUpdate.value)]).toEqual([told, 'Update Halvane Hub with your package manager']);
    state.statusMessage.value = '';
    await pressHubUpdateButton(state, fromQuery('', true));
    expect(host.names()).toEqual(['hub_update_check']);
    expect([state.hubUpdate.value.status, state.statusMessage.value]).toEqual(['available', told]);
  });

  it('an offer that says packageManager false installs as before', async () => {
    const host = hostOffering('0.2.0', false);
    host.on('hub_update_download_and_install', () => null).on('restart_hub', () => null);
    const state = freshState();
    await runHubUpdateCheck(state, false, fromQuery('', true));
    expect(state.hubUpdate.value.packageManager).toBeUndefined();
    await pressHubUpdateButton(state, fromQuery('', true));
    expect(host.names()).toContain('hub_update_download_and_install');
  });

  it('a host install failure reads "Hub update install failed" and keeps the version', async () => {
    const host = hostOffering('0.2.0');
    host.on('hub_update_download_and_install', () => {
      throw 'signature mismatch';
    });
    const state = freshState();
    await runHubUpdateCheck(state, false, fromQuery('', true));
    await pressHubUpdateButton(state, fromQuery('', true));
    expect(state.hubUpdate.value).toMatchObject({ status: 'error', message: 'Hub update install failed', version: '0.2.0' });
  });

  it('ignores presses while a check runs', async () => {
    const host = new FakeHost();
    let release: (v: null) => void = () => undefined;
    host.on('hub_update_check', () => new Promise((r) => (release = r)));
    vi.stubGlobal('window', { [BRIDGE_NAME]: host });
    const state = freshState();
    const running = runHubUpdateCheck(state, true, fromQuery('', true));
    await Promise.resolve();
    await pressHubUpdateButton(state, fromQuery('', true));
    await new Promise((r) => setTimeout(r, 0));
    release(null);
    await running;
    expect(host.names()).toEqual(['hub_update_check']);
  });
});

describe('status line and button label', () => {
  it.each([
    [{ status: 'available', version: '0.2.0' }, '', 'Hub update 0.2.0 available', 'Install Hub update 0.2.0'],
    // A missing version leaves its place empty; only the ends are trimmed.
    [{ status: 'available' }, '', 'Hub update  available', 'Install Hub update'],
    [{ status: 'error' }, '  ', 'Hub update check unavailable', 'Retry Hub update check'],
    [{ status: 'installed' }, '', 'Hub update installed. Restarting.', 'Check for Hub update'],
    [{ status: 'current' }, 'Installer launched.', 'Installer launched.', 'Check for Hub update'],
    [{ status: 'idle' }, '', 'Library ready', 'Check for Hub update'],
  ] as const)('%o', (update, message, status, label) => {
    expect(hubUpdateStatusText(update, message)).toBe(status);
    expect(hubUpdateButtonLabel(update)).toBe(label);
  });
});
