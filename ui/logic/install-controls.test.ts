import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cancelRunningDownload, installProduct } from './install';
import type { ProductRow } from './page-records';
import { demoProducts, previewCatalogue } from './preview';
import { createAppState, type AppState } from './state';
import { FakeFetch, json } from './testing/fake-fetch';
import { FakeHost, installPage } from './testing/fake-host';
import { testSettings } from './testing/settings';

const release = previewCatalogue.releases[0]!;
const row: ProductRow = { product: demoProducts[0]!, release, status: 'update' };
const saved = { path: '/home/ada/Downloads/Halvane/Hub/Varnel_v1.0.13_setup.exe', sha256: release.sha256, sizeBytes: 10 };

let host: FakeHost;
let fake: FakeFetch;
let state: AppState;
/** The running download's arguments and how to end it, as the host would. */
let running: { args: Record<string, unknown>; resolve: (value: unknown) => void; reject: (text: string) => void } | null;

beforeEach(() => {
  running = null;
  let nextRid = 7;
  host = new FakeHost()
    .on('new_download_handle', () => nextRid++)
    .on('close_handle', () => null)
    .on('launch_installer', () => null)
    .on('download_installer', (args) => new Promise((resolve, reject) => (running = { args, resolve, reject })))
    .on('cancel_download', ({ rid }) => {
      if (running && running.args.rid === rid) running.reject('Download cancelled');
      return null;
    });
  installPage(host);
  fake = new FakeFetch();
  state = createAppState({ settings: testSettings(false), fetch: fake.fetch, storage: null });
  state.session.value = { accessToken: 'hvs_1', email: 'ada@example.test', displayName: 'Ada' };
  state.loadMode.value = 'preview';
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const calls = (name: string) => host.calls.filter((call) => call.name === name);

async function downloadStarted() {
  await vi.waitFor(() => expect(running).not.toBeNull());
  return running!;
}

describe('download progress', () => {
  it('fills the bar and the status line, then clears the bar when the install ends', async () => {
    const install = installProduct(state, row);
    const download = await downloadStarted();
    const progress = download.args.onProgress as { id: number };
    host.send(progress, 0, { received: 0, total: 2000 });
    host.send(progress, 1, { received: 840, total: 2000 });
    expect(state.downloadProgress.value).toMatchObject({ received: 840, total: 2000 });
    expect(state.statusMessage.value).toBe('Downloading Varnel 1.0.13 (42%)');
    host.send(progress, 2, { received: 2000, total: 2000 });
    expect(state.statusMessage.value).toBe('Downloading Varnel 1.0.13 (100%)');
    download.resolve(saved);
    await install;
    expect(state.downloadProgress.value).toBeNull();
    expect(state.statusMessage.value).toBe('Installer launched. Hub will refresh when you return.');
    expect(calls('close_handle').map((call) => call.args)).toEqual([{ rid: 7 }]);
  });
});

describe('cancelRunningDownload', () => {
  it('ends the download through its handle, without a retry or a failure', async () => {
    const install = installProduct(state, row);
    await downloadStarted();
    cancelRunningDownload(state);
    await install;
    expect(calls('cancel_download').map((call) => call.args)).toEqual([{ rid: 7 }]);
    expect(calls('download_installer')).toHaveLength(1);
    expect(calls('launch_installer')).toHaveLength(0);
    expect({
      status: state.statusMessage.value,
      action: state.actionState.value,
      failure: state.actionFailure.value,
      busy: state.busyProductId.value,
      progress: state.downloadProgress.value,
    }).toEqual({ status: 'Download cancelled', action: 'idle', failure: null, busy: null, progress: null });
  });

  it('stops an install whose download has not reached the host yet, and nothing when none runs', async () => {
    cancelRunningDownload(state);
    expect(host.calls).toEqual([]);

    const install = installProduct(state, row);
    cancelRunningDownload(state);
    await install;
    expect(calls('download_installer')).toHaveLength(0);
    expect(state.statusMessage.value).toBe('Download cancelled');
  });

  it('starts no installer when the host answers the download after the cancel', async () => {
    // The cancel reached the host while it wrote the last bytes, checked the digest or saved the file.
    host.on('cancel_download', () => null);
    const install = installProduct(state, row);
    const download = await downloadStarted();
    cancelRunningDownload(state);
    download.resolve(saved);
    await install;
    expect(calls('launch_installer')).toHaveLength(0);
    expect([state.statusMessage.value, state.actionState.value, state.actionFailure.value]).toEqual(['Download cancelled', 'idle', null]);
  });

  it('leaves a download that has ended as it was', async () => {
    const install = installProduct(state, row);
    (await downloadStarted()).resolve(saved);
    await install;
    cancelRunningDownload(state);
    expect(calls('cancel_download')).toHaveLength(0);
    expect(state.statusMessage.value).toBe('Installer launched. Hub will refresh when you return.');
  });
});

describe("an earlier install's refresh-on-return", () => {
  const refreshes = () => fake.requests.filter((request) => request.path === '/releases/manifest').length;

  // The timed refreshes of the install before would write "Refreshing library" and then the
  // resting text over this install's status, and clear its failure.
  it.each([
    { ending: 'cancelled', end: () => cancelRunningDownload(state), status: 'Download cancelled', failure: null },
    {
      ending: 'refused for its checksum',
      end: () => running!.reject('Checksum mismatch for varnel 1.0.13. Expected a, got b'),
      status: 'Checksum verification failed',
      failure: 'Checksum verification failed',
    },
  ])('is disarmed when a new install starts, which then ends $ending', async ({ end, status, failure }) => {
    vi.useFakeTimers();
    fake
      .on('GET', '/releases/manifest', () => json(previewCatalogue))
      .on('GET', '/me/products', () => json({ products: demoProducts }))
      .on('POST', '/downloads/start', () => json({ downloadUrl: 'https://127.0.0.1:8443/signed/varnel' }));
    host.on('scan_installed_products', () => []);
    const earlier = installProduct(state, row);
    (await downloadStarted()).resolve(saved);
    await earlier;
    await vi.advanceTimersByTimeAsync(5000);
    expect(refreshes()).toBe(1);

    running = null;
    const install = installProduct(state, row);
    await downloadStarted();
    await vi.advanceTimersByTimeAsync(11000);
    expect(state.statusMessage.value).toBe('Downloading Varnel 1.0.13');
    end();
    await install;
    await vi.advanceTimersByTimeAsync(60000);
    expect(refreshes()).toBe(1);
    expect([state.statusMessage.value, state.actionFailure.value?.title ?? null]).toEqual([status, failure]);
    expect(state.refreshOnReturn).toBe(false);
  });
});
