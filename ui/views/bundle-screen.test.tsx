// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { BundledRelease } from '../logic/bundle-host';
import { BRIDGE_NAME } from '../logic/host';
import { signedBytes, type ManifestRelease, type ReleaseManifest } from '../logic/manifest';
import { demoProducts, previewCatalogue, previewSession } from '../logic/preview';
import type { KeyValueStorage } from '../logic/session-store';
import { createAppState, type AppState } from '../logic/state';
import { withBundleFolders, type FakeFolders } from '../logic/testing/bundle-folders';
import { FakeFetch } from '../logic/testing/fake-fetch';
import { FakeHost } from '../logic/testing/fake-host';
import { makeKeyPair, signBytes, type TestKeyPair } from '../logic/testing/keys';
import { testSettings } from '../logic/testing/settings';
import { App } from './app';

const [varnel, quillo] = previewCatalogue.releases as [ManifestRelease, ManifestRelease];
const macBrevik: ManifestRelease = { ...varnel, productId: 'brevik', version: '1.0.2', platform: 'macos-universal' };

let key: TestKeyPair;
let manifest: ReleaseManifest;
let fake: FakeFetch;
let host: FakeHost;
let folders: FakeFolders;
let installed: Record<string, string>;

beforeAll(async () => {
  key = await makeKeyPair(2048);
  const body = { ...previewCatalogue, releases: [varnel, quillo, macBrevik] };
  manifest = { ...body, signature: { algorithm: 'RSASSA-PKCS1-v1_5-SHA256', keyId: 'production', value: await signBytes(key.privateKey, signedBytes(body)) } };
});

function bundled(release: ManifestRelease, problem: string | null = null): BundledRelease {
  const { productId, version, channel, platform, sha256, sizeBytes } = release;
  return { productId, version, channel, platform, file: `installers/${productId}.exe`, sha256, sizeBytes, problem };
}

beforeEach(() => {
  installed = { varnel: '1.0.9', quillo: '1.0.0' };
  fake = new FakeFetch();
  host = new FakeHost()
    .on('scan_installed_products', ({ products }) =>
      (products as { id: string }[]).map((product) => {
        const version = installed[product.id];
        return version !== undefined ? { productId: product.id, installed: true, version, problems: [] } : { productId: product.id, installed: false, problems: [] };
      }),
    )
    .on('new_download_handle', () => 7)
    .on('running_plugin_hosts', () => [])
    .on('launch_installer', ({ path }) => {
      const productId = String(path).replace(/^\/downloads\/|\.exe$/g, '');
      installed[productId] = productId === 'varnel' ? varnel.version : quillo.version;
      return 0;
    });
  folders = withBundleFolders(host);
  folders.answers = ['/media/stick/halvane'];
  folders.bundle = { created: '2026-06-12T12:00:00Z', manifest, releases: [bundled(varnel), bundled(quillo), bundled(macBrevik)] };
  folders.files.set('varnel 1.0.13', { productId: 'varnel', version: '1.0.13' });
  folders.files.set('quillo 1.0.1', { productId: 'quillo', version: '1.0.1' });
  (window as unknown as Record<string, unknown>)[BRIDGE_NAME] = host;
});

afterEach(() => {
  cleanup();
  delete (window as unknown as Record<string, unknown>)[BRIDGE_NAME];
  expect(folders.breaches).toEqual([]);
});

function setup(signedIn = false, storage: KeyValueStorage | null = null): AppState {
  const state = createAppState({ settings: testSettings(false, { SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: key.pem }), fetch: fake.fetch, storage });
  if (signedIn) {
    state.session.value = previewSession('ada@example.test');
    state.products.value = demoProducts;
    state.manifest.value = manifest;
    state.manifestText.value = JSON.stringify(manifest);
  }
  render(<App state={state} />);
  return state;
}

/** The bundle's n-th product, once the list shows. */
async function bundleItem(index: number): Promise<HTMLElement> {
  const list = await screen.findByRole('list', { name: 'Products in the bundle' });
  return within(list).getAllByRole('listitem')[index]!;
}

const items = () =>
  [...document.querySelectorAll('.bundle-item')].map((item) => [
    item.querySelector('strong')?.textContent,
    item.querySelector('.product-text > span')?.textContent,
    item.querySelector('.primary-button')?.textContent ?? null,
    [...item.querySelectorAll('.bundle-problem')].map((problem) => problem.textContent),
  ]);

describe('install from a folder', () => {
  it('is offered on the sign-in screen inside the Hub and lists the bundle without a request', async () => {
    setup();
    const hint = document.querySelector('.offline-hint');
    expect(hint?.textContent).toBe('No internet on this computer? Install from a folder');
    fireEvent.click(within(hint as HTMLElement).getByRole('button', { name: 'Install from a folder' }));
    // The signed manifest's date, not the unsigned index's `created` (12 June).
    await waitFor(() => expect(document.querySelector('.bundle-made')?.textContent).toBe('From a bundle made 22 May 2026'));
    expect(document.querySelector('.bundle-older')).toBeNull();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Install from a folder');
    expect(document.querySelector('.bundle-title p')?.textContent).toBe('/media/stick/halvane');
    expect(items()).toEqual([
      ['Varnel', 'Installed: 1.0.9 · In the bundle: 1.0.13', 'Update', []],
      ['Quillo', 'Installed: 1.0.0 · In the bundle: 1.0.1', 'Update', []],
      ['Brevik', 'Installed: No · In the bundle: 1.0.2', null, ['Brevik 1.0.2 in this bundle is for macOS, not for this computer (Windows)']],
    ]);
    expect(screen.getByRole('button', { name: 'Update all (2)' })).toBeTruthy();
    expect(fake.requests).toEqual([]);
  });

  it('warns before any install when this Hub has verified a newer manifest than the bundle\'s', async () => {
    const storage = new Map<string, string>();
    const state = setup(false, {
      getItem: (key) => storage.get(key) ?? null,
      setItem: (key, value) => void storage.set(key, value),
      removeItem: (key) => void storage.delete(key),
    });
    state.newestManifest.remember('2026-09-03T08:00:00Z');
    fireEvent.click(screen.getByRole('button', { name: 'Install from a folder' }));
    await bundleItem(0);
    expect(screen.getByRole('note').textContent).toBe(
      "This bundle's release list is older than one this Hub has already seen (3 September 2026). A newer version may exist.",
    );
    expect(host.names()).not.toContain('copy_bundle_installer');
  });

  it('offers "Install", never "Update", where the scan cannot read the installed version', async () => {
    installed = { varnel: '1.0.9', quillo: '' };
    setup();
    fireEvent.click(screen.getByRole('button', { name: 'Install from a folder' }));
    await bundleItem(0);
    expect(items().slice(0, 2)).toEqual([
      ['Varnel', 'Installed: 1.0.9 · In the bundle: 1.0.13', 'Update', []],
      ['Quillo', 'Installed: Version unknown · In the bundle: 1.0.1', 'Install', []],
    ]);
    // One update left: "Update all" is offered only for two or more.
    expect(screen.queryByRole('button', { name: /^Update all/ })).toBeNull();
  });

  it('installs one product with its button and shows the version the scan then finds', async () => {
    setup();
    fireEvent.click(screen.getByRole('button', { name: 'Install from a folder' }));
    const varnelItem = await bundleItem(0);
    fireEvent.click(within(varnelItem).getByRole('button', { name: 'Update' }));
    await waitFor(() => expect(document.querySelector('.bundle-status')?.textContent).toBe('Installed Varnel 1.0.13'));
    expect(items()[0]).toEqual(['Varnel', 'Installed: 1.0.13 · In the bundle: 1.0.13', 'Re-install', []]);
    expect(fake.requests).toEqual([]);
  });

  it('shows a changed installer with the checksum failure on its product', async () => {
    folders.files.set('quillo 1.0.1', { productId: 'quillo', version: '1.0.1', sha256: '0'.repeat(64) });
    setup();
    fireEvent.click(screen.getByRole('button', { name: 'Install from a folder' }));
    const quilloItem = await bundleItem(1);
    fireEvent.click(within(quilloItem).getByRole('button', { name: 'Update' }));
    await waitFor(() => expect(quilloItem.querySelector('.inline-failure.checksum-failure')?.textContent).toBe(
      'Checksum verification failedThe downloaded installer did not match the trusted release manifest and was not launched.',
    ));
    expect(host.names()).not.toContain('launch_installer');
  });

  it('shows a refused bundle with its text and goes back to where the user was', async () => {
    folders.bundle = { created: '2026-06-12T12:00:00Z', manifest: { ...manifest, generatedAt: 'changed' }, releases: [bundled(varnel)] };
    setup();
    fireEvent.click(screen.getByRole('button', { name: 'Install from a folder' }));
    await waitFor(() =>
      expect(document.querySelector('.content-alert')?.textContent).toBe('This folder cannot be installed fromrelease manifest signature verification failed'),
    );
    expect(document.querySelector('.bundle-list')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    await waitFor(() => expect(document.querySelector('.auth-shell')).not.toBeNull());
  });

  it('is offered in the library too, and not at all outside the Hub', async () => {
    setup(true);
    const offline = document.querySelector('.offline-actions') as HTMLElement;
    expect(within(offline).getAllByRole('button').map((button) => button.textContent)).toEqual([
      'Save installers for another computer…',
      'Install from a folder…',
    ]);
    cleanup();
    delete (window as unknown as Record<string, unknown>)[BRIDGE_NAME];
    setup(true);
    expect(document.querySelector('.offline-actions')).toBeNull();
    cleanup();
    setup(false);
    expect(document.querySelector('.offline-hint')).toBeNull();
  });
});

describe('save installers for another computer', () => {
  it('ticks the products with a release, saves into the chosen folder and says where', async () => {
    host.on('download_installer', ({ release }) => ({ path: 'x', sha256: 'x', sizeBytes: 1, file: `installers/${(release as ManifestRelease).productId}.exe` }));
    host.on('finish_bundle', () => ({ path: '/media/stick/out', saved: 1, releases: 1 }));
    fake.on('POST', '/downloads/start', () => new Response(JSON.stringify({ downloadUrl: 'https://127.0.0.1:8443/x' })));
    const state = setup(true);
    state.loadMode.value = 'api';
    fireEvent.click(await waitFor(() => screen.getByRole('button', { name: 'Save installers for another computer…' })));
    const panel = (await screen.findByRole('heading', { name: 'Save installers for another computer' })).closest('section') as HTMLElement;
    const boxes = within(panel).getAllByRole<HTMLInputElement>('checkbox');
    expect(boxes.map((box) => [box.closest('label')?.querySelector('strong')?.textContent, box.checked])).toEqual([
      ['Varnel', true],
      ['Quillo', true],
    ]);
    fireEvent.click(boxes[1]!);
    await waitFor(() => expect(within(panel).getAllByRole<HTMLInputElement>('checkbox')[1]!.checked).toBe(false));
    folders.answers = ['/media/stick/out'];
    fireEvent.click(within(panel).getByRole('button', { name: 'Choose folder and save' }));
    await waitFor(() =>
      expect(panel.querySelector('.inline-status')?.textContent).toBe(
        'Saved 1 installer to /media/stick/out. On the other computer, choose "Install from a folder…".',
      ),
    );
    expect(host.calls.filter((call) => call.name === 'download_installer').map((call) => (call.args.release as ManifestRelease).productId)).toEqual(['varnel']);
    fireEvent.click(within(panel).getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(document.querySelector('.bundle-panel')).toBeNull());
    expect(document.querySelector('.detail-grid')).not.toBeNull();
  });
});
