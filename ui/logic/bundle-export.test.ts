import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  canExport,
  cancelBundleExport,
  closeBundleExport,
  openBundleExport,
  saveBundle,
  toggleExportProduct,
} from './bundle-export';
import { refreshLibrary } from './library';
import type { ExportStep } from './page-records';
import { signOut } from './session';
import { demoProducts, previewCatalogue } from './preview';
import { createAppState, type AppState } from './state';
import { recordBundleDownload, withBundleFolders, type FakeFolders } from './testing/bundle-folders';
import { FakeFetch, json } from './testing/fake-fetch';
import { FakeHost, installPage } from './testing/fake-host';
import { testSettings } from './testing/settings';

// Spacing and member order that parsing and writing again would lose: the bundle must carry
// these very bytes, which are the ones the signature was checked over.
const served = `{"schemaVersion": 1,  "generatedAt": "2026-06-01T00:00:00.000Z",\n"releases": ${JSON.stringify(previewCatalogue.releases)},\n"products": ${JSON.stringify(previewCatalogue.products)}}\n`;
const [varnel, quillo] = previewCatalogue.releases as [(typeof previewCatalogue.releases)[0], (typeof previewCatalogue.releases)[0]];
const total = varnel.sizeBytes + quillo.sizeBytes;

let fake: FakeFetch;
let host: FakeHost;
let folders: FakeFolders;
let state: AppState;
/** How each download answers, by product: null for the verified file. */
let downloadFailure: Record<string, string>;
let steps: ExportStep[];

beforeEach(async () => {
  downloadFailure = {};
  steps = [];
  let nextHandle = 1;
  fake = new FakeFetch()
    .on('GET', '/releases/manifest', () => new Response(served, { status: 200, headers: { 'Content-Type': 'application/json' } }))
    .on('GET', '/me/products', () => json({ products: demoProducts }))
    .on('POST', '/downloads/start', (request) => json({ downloadUrl: `https://127.0.0.1:8443/signed/${(request.body as { productId: string }).productId}` }));
  host = new FakeHost()
    .on('scan_installed_products', ({ products }) => (products as { id: string }[]).map((product) => ({ productId: product.id, installed: false, problems: [] })))
    .on('new_download_handle', () => nextHandle++)
    .on('close_handle', () => null)
    .on('cancel_download', () => null)
    .on('download_installer', ({ release, bundle, onProgress }) => {
      const { productId, version, channel, platform, sizeBytes } = release as typeof varnel;
      const failure = downloadFailure[productId];
      if (failure) throw failure;
      // Half, then all of the file, as the host's channel reports.
      host.send(onProgress as { id: number }, 0, { received: sizeBytes / 2, total: sizeBytes });
      steps.push(state.bundleExport.value!.step);
      host.send(onProgress as { id: number }, 1, { received: sizeBytes, total: sizeBytes });
      recordBundleDownload(folders, bundle, { productId, version, channel, platform });
      return { path: `/media/stick/out/installers/${productId}.exe`, sha256: 'x', sizeBytes, file: `installers/${productId}.exe` };
    });
  folders = withBundleFolders(host);
  folders.answers = ['/media/stick/out'];
  installPage(host);
  state = createAppState({ settings: testSettings(false), fetch: fake.fetch, storage: null });
  state.session.value = { accessToken: 'hvs_1', email: 'ada@example.test', displayName: 'Ada' };
  await refreshLibrary(state);
});

afterEach(() => {
  vi.unstubAllGlobals();
  expect(folders.breaches).toEqual([]);
});

const downloads = () => host.calls.filter((call) => call.name === 'download_installer').map((call) => call.args);
const step = () => state.bundleExport.value?.step;

describe('choosing what to save', () => {
  it('ticks every owned product with a release for this platform, and the ticks toggle in list order', () => {
    openBundleExport(state);
    expect(state.bundleExport.value?.ticked).toEqual(['varnel', 'quillo']);
    toggleExportProduct(state, 'varnel');
    toggleExportProduct(state, 'brevik');
    toggleExportProduct(state, 'varnel');
    expect(state.bundleExport.value?.ticked).toEqual(['varnel', 'quillo']);
    closeBundleExport(state);
    expect(state.bundleExport.value).toBeNull();
  });

  it('is not offered for preview data, which has no manifest text to carry', () => {
    expect(canExport(state)).toBe(true);
    state.manifestText.value = null;
    expect(canExport(state)).toBe(false);
    openBundleExport(state);
    expect(state.bundleExport.value).toBeNull();
  });
});

describe('saving a bundle', () => {
  it('downloads each ticked installer into the folder with one progress, and finishes with the manifest as served', async () => {
    openBundleExport(state);
    await saveBundle(state);
    expect(host.calls.find((call) => call.name === 'choose_folder')?.args).toEqual({ purpose: 'export' });
    expect(fake.paths().filter((path) => path === 'POST /downloads/start')).toHaveLength(2);
    expect(downloads().map((args) => [(args.release as { productId: string }).productId, args.downloadUrl, args.bundle, args.rid])).toEqual([
      ['varnel', 'https://127.0.0.1:8443/signed/varnel', 40, 1],
      ['quillo', 'https://127.0.0.1:8443/signed/quillo', 40, 2],
    ]);
    // Half of each file, counted against the bytes of both.
    const shown = steps.map((seen) => (seen.kind === 'downloading' ? [seen.current, seen.progress.received, seen.progress.total] : seen.kind));
    expect(shown).toEqual([
      ['Downloading Varnel 1.0.13', varnel.sizeBytes / 2, total],
      ['Downloading Quillo 1.0.1', varnel.sizeBytes + quillo.sizeBytes / 2, total],
    ]);
    expect(folders.finished).toEqual([
      {
        folder: 40,
        manifest: served,
        releases: [
          { productId: 'varnel', version: '1.0.13', channel: 'stable', platform: 'windows-x64' },
          { productId: 'quillo', version: '1.0.1', channel: 'stable', platform: 'windows-x64' },
        ],
      },
    ]);
    expect(step()).toEqual({
      kind: 'saved',
      path: '/media/stick/out',
      text: 'Saved 2 installers to /media/stick/out. On the other computer, choose "Install from a folder…".',
    });
    expect(folders.released).toEqual([40]);
  });

  it('saves only the ticked products', async () => {
    openBundleExport(state);
    toggleExportProduct(state, 'varnel');
    await saveBundle(state);
    expect(folders.finished[0]?.releases.map((release) => release.productId)).toEqual(['quillo']);
    expect(step()).toMatchObject({ kind: 'saved', text: expect.stringContaining('Saved 1 installer to') });
  });

  it('goes back to the ticks when the dialog is cancelled, downloading nothing', async () => {
    folders.answers = [null];
    openBundleExport(state);
    await saveBundle(state);
    expect([step(), downloads()]).toEqual([{ kind: 'choosing' }, []]);
  });

  it('cancels the running download and releases the folder, so the host removes what it wrote', async () => {
    let endDownload: (text: string) => void = () => undefined;
    host.on('download_installer', () => new Promise((_, reject) => (endDownload = reject)));
    host.on('cancel_download', () => void endDownload('Download cancelled'));
    openBundleExport(state);
    const saving = saveBundle(state);
    await vi.waitFor(() => expect(downloads()).toHaveLength(1));
    expect(step()?.kind).toBe('downloading');
    cancelBundleExport(state);
    await saving;
    expect(host.calls.filter((call) => call.name === 'cancel_download').map((call) => call.args)).toEqual([{ rid: 1 }]);
    expect([step(), state.statusMessage.value, folders.released, folders.finished]).toEqual([{ kind: 'cancelled' }, 'Export cancelled', [40], []]);
  });

  it('stops when the user signs out, releasing the folder unfinished', async () => {
    let endDownload: (text: string) => void = () => undefined;
    host.on('download_installer', () => new Promise((_, reject) => (endDownload = reject)));
    host.on('cancel_download', () => void endDownload('Download cancelled'));
    openBundleExport(state);
    const saving = saveBundle(state);
    await vi.waitFor(() => expect(downloads()).toHaveLength(1));
    signOut(state);
    await saving;
    expect([downloads().length, folders.finished, folders.released]).toEqual([1, [], [40]]);
  });

  it.each([
    ['a changed download', 'Checksum mismatch for quillo 1.0.1. Expected a, got b', 'Checksum verification failed', 'The downloaded installer did not match the trusted release manifest and was not launched.', 1],
    ['a refused download', 'the disk is full', 'Installers could not be saved', 'the disk is full', 3],
  ])('ends at %s with its text and releases the folder unfinished', async (_name, failure, title, text, attempts) => {
    downloadFailure.quillo = failure;
    vi.useFakeTimers();
    openBundleExport(state);
    const saving = saveBundle(state);
    await vi.advanceTimersByTimeAsync(2000);
    await saving;
    vi.useRealTimers();
    expect(step()).toEqual({ kind: 'failed', title, text });
    expect(downloads().filter((args) => (args.release as { productId: string }).productId === 'quillo')).toHaveLength(attempts);
    expect([folders.finished, folders.released]).toEqual([[], [40]]);
  });

  it('tells the count the host saved, not the count it asked for', async () => {
    host.on('finish_bundle', () => ({ path: '/media/stick/out', saved: 1, releases: 3 }));
    openBundleExport(state);
    await saveBundle(state);
    expect(step()).toMatchObject({ kind: 'saved', text: 'Saved 1 installer to /media/stick/out. The folder now holds 3 releases. On the other computer, choose "Install from a folder…".' });
  });

  it("shows the host's refusal to finish the bundle", async () => {
    host.on('finish_bundle', () => {
      throw 'release manifest signature verification failed';
    });
    openBundleExport(state);
    await saveBundle(state);
    expect(step()).toEqual({ kind: 'failed', title: 'Installers could not be saved', text: 'release manifest signature verification failed' });
    expect(folders.released).toEqual([40]);
  });
});
