import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BundleContents, BundledRelease } from './bundle-host';
import { closeBundle, installFromBundle, openBundleFromFolder, updateAllFromBundle } from './bundle-install';
import { bundleMadeLabel, olderBundleWarning } from './bundle-rows';
import { cancelRunningDownload } from './install';
import { scheduleRefreshOnReturn } from './library';
import { signedBytes, type ManifestRelease, type ReleaseManifest } from './manifest';
import { previewCatalogue } from './preview';
import { createAppState, type AppState } from './state';
import { withBundleFolders, type FakeFolders } from './testing/bundle-folders';
import { FakeFetch } from './testing/fake-fetch';
import { FakeHost, installPage } from './testing/fake-host';
import { makeKeyPair, signBytes, type TestKeyPair } from './testing/keys';
import { testSettings } from './testing/settings';
import { cancelUpdateAll } from './update-all';

const varnel = previewCatalogue.releases[0]!;
const quillo = previewCatalogue.releases[1]!;
const olderVarnel: ManifestRelease = { ...varnel, version: '1.0.12', sha256: 'a'.repeat(64) };
const macBrevik: ManifestRelease = { ...varnel, productId: 'brevik', version: '1.0.2', platform: 'macos-universal', sha256: 'b'.repeat(64) };
const unsigned: ReleaseManifest = {
  ...previewCatalogue,
  generatedAt: '2026-06-01T00:00:00.000Z',
  releases: [varnel, olderVarnel, quillo, macBrevik],
};

let key: TestKeyPair;
let manifest: ReleaseManifest;
let fake: FakeFetch;
let host: FakeHost;
let folders: FakeFolders;
let state: AppState;
/** Versions the scan finds; an installer that runs to its end installs its version. */
let installed: Record<string, string>;
let exitCodes: Record<string, number>;
let installerRunning: Promise<void> | null;

beforeAll(async () => {
  key = await makeKeyPair(2048);
  manifest = await sign(unsigned);
});

async function sign(body: ReleaseManifest, by = key): Promise<ReleaseManifest> {
  return { ...body, signature: { algorithm: 'RSASSA-PKCS1-v1_5-SHA256', keyId: 'production', value: await signBytes(by.privateKey, signedBytes(body)) } };
}

function bundled(release: ManifestRelease, problem: string | null = null): BundledRelease {
  const { productId, version, channel, platform, sha256, sizeBytes } = release;
  return { productId, version, channel, platform, file: `installers/${productId}-${version}.exe`, sha256, sizeBytes, problem };
}

function contents(releases: BundledRelease[], served = manifest): BundleContents {
  return { created: '2026-06-12T12:00:00Z', manifest: served, releases };
}

beforeEach(() => {
  installed = { varnel: '1.0.9' };
  exitCodes = {};
  installerRunning = null;
  // No route at all: any request would fail the test's "nothing sent" checks.
  fake = new FakeFetch();
  host = new FakeHost()
    .on('scan_installed_products', ({ products }) =>
      (products as { id: string }[]).map((product) => {
        const version = installed[product.id];
        return version ? { productId: product.id, installed: true, version, problems: [] } : { productId: product.id, installed: false, problems: [] };
      }),
    )
    .on('new_download_handle', () => 7)
    .on('cancel_download', () => null)
    .on('running_plugin_hosts', () => [])
    .on('launch_installer', async ({ path }) => {
      const productId = String(path).replace(/^\/downloads\/|\.exe$/g, '');
      await (installerRunning ?? Promise.resolve());
      const code = exitCodes[productId] ?? 0;
      if (code === 0) installed[productId] = { varnel: varnel.version, quillo: quillo.version }[productId] ?? '';
      return code;
    });
  folders = withBundleFolders(host);
  folders.answers = ['/media/stick/halvane'];
  folders.bundle = contents([bundled(varnel), bundled(quillo)]);
  folders.files.set('varnel 1.0.13', { productId: 'varnel', version: '1.0.13' });
  folders.files.set('quillo 1.0.1', { productId: 'quillo', version: '1.0.1' });
  installPage(host);
  state = createAppState({ settings: testSettings(false, { SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: key.pem }), fetch: fake.fetch, storage: null });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  expect(folders.breaches).toEqual([]);
});

const rows = () => state.bundleRows.value.map((row) => [row.product.id, row.installed?.version ?? null, row.bundledVersion, row.status, row.problems]);
const launched = () => host.calls.filter((call) => call.name === 'launch_installer').map((call) => call.args);
const scans = () => host.names().filter((name) => name === 'scan_installed_products').length;

describe('opening a bundle', () => {
  it('reads, verifies and scans, and lists installed and bundled versions without a request', async () => {
    await openBundleFromFolder(state);
    expect(host.names()).toEqual(['choose_folder', 'read_bundle', 'scan_installed_products']);
    expect(host.calls[0]!.args).toEqual({ purpose: 'import' });
    expect(host.calls[2]!.args.products).toEqual(previewCatalogue.products.filter((product) => ['varnel', 'quillo'].includes(product.id)));
    expect(state.bundle.value.step).toBe('open');
    expect(rows()).toEqual([
      ['varnel', '1.0.9', '1.0.13', 'update', []],
      ['quillo', null, '1.0.1', 'not-installed', []],
    ]);
    expect(fake.requests).toEqual([]);
  });

  it('says when the bundle was made', () => {
    expect(bundleMadeLabel('2026-06-12T12:00:00Z')).toBe('From a bundle made 12 June 2026');
    expect(bundleMadeLabel('sometime')).toBe('From a bundle made sometime');
  });

  it('leaves things as they were when the dialog is cancelled', async () => {
    folders.answers = [null];
    await openBundleFromFolder(state);
    expect([state.bundle.value.step, host.names()]).toEqual(['closed', ['choose_folder']]);
  });

  it.each([
    ['a manifest without a signature', async () => contents([bundled(varnel)], unsigned), 'release manifest signature is required'],
    ['a manifest changed after signing', async () => contents([bundled(varnel)], { ...manifest, generatedAt: '2026-06-02T00:00:00.000Z' }), 'release manifest signature verification failed'],
    ['a manifest signed by another key', async () => contents([bundled(varnel)], await sign(unsigned, await makeKeyPair(2048))), 'release manifest signature verification failed'],
    ['the host refusing the bundle', async () => 'This bundle was made by a newer Halvane Hub. Update the Hub to install from it.', 'This bundle was made by a newer Halvane Hub. Update the Hub to install from it.'],
  ])('refuses %s with its text, releases the folder and scans nothing', async (_name, bundle, text) => {
    folders.bundle = await bundle();
    await openBundleFromFolder(state);
    expect(state.bundle.value).toEqual({ step: 'refused', path: '/media/stick/halvane', error: text });
    expect(folders.released).toEqual([40]);
    expect(host.names()).not.toContain('scan_installed_products');
    expect(state.bundleRows.value).toEqual([]);
  });

  it('shows each release that cannot be installed with its reason, and installs the best one that can', async () => {
    const missing = 'installers/Varnel_v1.0.12_setup.exe is missing from the bundle';
    const notListed: BundledRelease = { ...bundled(quillo), version: '1.0.2' };
    folders.bundle = contents([bundled(olderVarnel, missing), bundled(varnel), bundled(quillo), notListed, bundled(macBrevik)]);
    await openBundleFromFolder(state);
    expect(rows()).toEqual([
      ['varnel', '1.0.9', '1.0.13', 'update', [missing]],
      ['quillo', null, '1.0.1', 'not-installed', ["Quillo 1.0.2 is not in the bundle's release manifest"]],
      ['brevik', null, '1.0.2', 'missing-release', ['Brevik 1.0.2 in this bundle is for macOS, not for this computer (Windows)']],
    ]);
  });

  it('takes the host\'s reason over its own and installs nothing of a release with one', async () => {
    folders.bundle = contents([bundled(varnel, 'Varnel 1.0.13 is for macOS, not for this computer')]);
    await openBundleFromFolder(state);
    expect(rows()).toEqual([['varnel', '1.0.9', '1.0.13', 'missing-release', ['Varnel 1.0.13 is for macOS, not for this computer']]]);
    await installFromBundle(state, state.bundleRows.value[0]!);
    expect(host.names()).not.toContain('copy_bundle_installer');
  });

  it('installs nothing of a release whose size is no whole number, as the host reads it', async () => {
    const halfSize = await sign({ ...unsigned, releases: [{ ...varnel, sizeBytes: 1000.5 }, olderVarnel] });
    folders.bundle = contents([bundled(varnel), bundled(olderVarnel)], halfSize);
    await openBundleFromFolder(state);
    expect(rows()).toEqual([['varnel', '1.0.9', '1.0.12', 'update', ["Varnel 1.0.13 is not in the bundle's release manifest"]]]);
  });

  it('disarms the timed refreshes of an earlier online install, so the account service hears nothing', async () => {
    vi.useFakeTimers();
    state.session.value = { accessToken: 'hvs_1', email: 'ada@example.test', displayName: 'Ada' };
    scheduleRefreshOnReturn(state);
    await openBundleFromFolder(state);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fake.requests).toEqual([]);
  });

  it('releases the folder when the screen closes', async () => {
    await openBundleFromFolder(state);
    closeBundle(state);
    expect([state.bundle.value.step, folders.released, state.bundleRows.value]).toEqual(['closed', [40], []]);
  });
});

describe("the bundle's date against the newest manifest this Hub verified", () => {
  const KEY = 'hv-newest-manifest-generated-at';
  let storage: ReturnType<typeof installPage>['storage'];

  beforeEach(() => {
    storage = installPage(host).storage;
    state = createAppState({ settings: testSettings(false, { SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: key.pem }), fetch: fake.fetch, storage });
  });

  it.each([
    ['nothing remembered', undefined, null, '2026-06-01T00:00:00.000Z'],
    ['an older date remembered', '2026-05-22T09:45:45.906Z', null, '2026-06-01T00:00:00.000Z'],
    ['unreadable content remembered', '{"at":1}', null, '2026-06-01T00:00:00.000Z'],
    [
      'a newer date remembered',
      '2026-09-03T08:00:00Z',
      "This bundle's release list is older than one this Hub has already seen (3 September 2026). A newer version may exist.",
      '2026-09-03T08:00:00Z',
    ],
  ])('with %s, warns only of an older bundle and remembers only forward', async (_name, remembered, warning, after) => {
    if (remembered !== undefined) storage.set(KEY, remembered);
    await openBundleFromFolder(state);
    expect([olderBundleWarning(state.bundle.value), storage.get(KEY)]).toEqual([warning, after]);
  });

  it('remembers nothing of a bundle whose manifest fails verification', async () => {
    storage.set(KEY, '2026-05-22T09:45:45.906Z');
    folders.bundle = contents([bundled(varnel)], { ...manifest, generatedAt: '2027-01-01T00:00:00.000Z' });
    await openBundleFromFolder(state);
    expect([state.bundle.value.step, storage.get(KEY)]).toEqual(['refused', '2026-05-22T09:45:45.906Z']);
  });

  it('dates the bundle by its signed manifest, never by the unsigned index', async () => {
    folders.bundle = { ...contents([bundled(varnel)]), created: '2030-01-01T00:00:00Z' };
    storage.set(KEY, '2026-09-03T08:00:00Z');
    await openBundleFromFolder(state);
    const screen = state.bundle.value;
    expect(screen.step === 'open' && bundleMadeLabel(screen.manifest.generatedAt)).toBe('From a bundle made 1 June 2026');
    expect(olderBundleWarning(screen)).not.toBeNull();
  });
});

describe('installing from a bundle', () => {
  beforeEach(async () => {
    await openBundleFromFolder(state);
    host.calls.length = 0;
  });

  it('copies through a download handle, launches the copy after the plug-in host check, waits and scans again', async () => {
    await installFromBundle(state, state.bundleRows.value[0]!);
    expect(host.names()).toEqual(['new_download_handle', 'copy_bundle_installer', 'close_handle', 'running_plugin_hosts', 'launch_installer', 'scan_installed_products']);
    expect(host.calls[1]!.args).toMatchObject({ folder: 40, productId: 'varnel', version: '1.0.13', rid: 7 });
    expect(launched()).toEqual([{ path: '/downloads/varnel.exe', wait: true }]);
    expect(rows()[0]).toEqual(['varnel', '1.0.13', '1.0.13', 'installed', []]);
    expect(state.statusMessage.value).toBe('Installed Varnel 1.0.13');
    expect(fake.requests).toEqual([]);
  });

  it.each([
    ['a changed installer', () => folders.files.set('varnel 1.0.13', { productId: 'varnel', version: '1.0.13', sha256: 'f'.repeat(64) }), 'Checksum verification failed', 'The downloaded installer did not match the trusted release manifest and was not launched.'],
    ['a file gone from the stick', () => folders.files.delete('varnel 1.0.13'), 'Installer could not be copied from the bundle', 'installers/varnel-1.0.13.exe is missing from the bundle'],
  ])('refuses %s once, launching nothing', async (_name, change, title, message) => {
    change();
    await installFromBundle(state, state.bundleRows.value[0]!);
    expect(host.names().filter((name) => name === 'copy_bundle_installer')).toHaveLength(1);
    expect(launched()).toEqual([]);
    expect(state.actionFailure.value).toMatchObject({ title, message });
    expect([state.actionFailureProductId.value, state.statusMessage.value]).toEqual(['varnel', title]);
  });

  it("judges the installer's exit code as the online road does", async () => {
    exitCodes.varnel = 1603;
    await installFromBundle(state, state.bundleRows.value[0]!);
    expect(state.actionFailure.value).toMatchObject({ kind: 'installer-exit-failure', title: "Varnel's installer ended with code 1603" });
    expect(rows()[0]![3]).toBe('update');
  });

  it('stops at a cancel during the copy and starts nothing', async () => {
    let endCopy: (text: string) => void = () => undefined;
    host.on('copy_bundle_installer', () => new Promise((_, reject) => (endCopy = reject)));
    host.on('cancel_download', () => void endCopy('Download cancelled'));
    const running = installFromBundle(state, state.bundleRows.value[0]!);
    await vi.waitFor(() => expect(host.names()).toContain('copy_bundle_installer'));
    expect(state.statusMessage.value).toBe('Copying Varnel 1.0.13 from the bundle');
    cancelRunningDownload(state);
    await running;
    expect(host.calls.filter((call) => call.name === 'cancel_download').map((call) => call.args)).toEqual([{ rid: 7 }]);
    expect([launched(), state.statusMessage.value, state.actionFailure.value]).toEqual([[], 'Download cancelled', null]);
  });

  it('"Update all" installs each update in order and counts them from one scan at the end', async () => {
    installed = { varnel: '1.0.9', quillo: '1.0.0' };
    await closeAndReopen();
    await updateAllFromBundle(state);
    expect(launched().map((args) => args.path)).toEqual(['/downloads/varnel.exe', '/downloads/quillo.exe']);
    expect(scans()).toBe(1);
    expect(state.statusMessage.value).toBe('Updated 2 of 2 products');
    expect(rows().map((row) => row[3])).toEqual(['installed', 'installed']);
    expect(fake.requests).toEqual([]);
  });

  it('"Update all" stops before the next product when cancelled while an installer runs', async () => {
    installed = { varnel: '1.0.9', quillo: '1.0.0' };
    await closeAndReopen();
    let endInstaller: () => void = () => undefined;
    installerRunning = new Promise((resolve) => (endInstaller = resolve));
    const queue = updateAllFromBundle(state);
    await vi.waitFor(() => expect(launched()).toHaveLength(1));
    cancelUpdateAll(state);
    endInstaller();
    await queue;
    expect(launched()).toHaveLength(1);
    expect(state.statusMessage.value).toBe('Updated 1 of 2 products');
  });
});

async function closeAndReopen(): Promise<void> {
  closeBundle(state);
  folders.answers = ['/media/stick/halvane'];
  await openBundleFromFolder(state);
  host.calls.length = 0;
}
