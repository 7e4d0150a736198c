import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cancelRunningDownload } from './install';
import { refreshLibrary } from './library';
import type { ProductRow } from './page-records';
import { demoProducts, previewCatalogue } from './preview';
import { createAppState, type AppState } from './state';
import { FakeFetch, json } from './testing/fake-fetch';
import { FakeHost, installPage } from './testing/fake-host';
import { testSettings } from './testing/settings';
import { updateAll, updateAllLabel } from './update-all';

const manifest = { ...previewCatalogue, generatedAt: '2026-06-01T00:00:00.000Z' };
const latest: Record<string, string> = { varnel: '1.0.13', quillo: '1.0.1' };

let host: FakeHost;
let state: AppState;
/** What the scan finds: the versions installed so far. */
let installed: Record<string, string>;
/** The order of host steps, as "download varnel", "launch varnel", "ended varnel". */
let steps: string[];
let downloadAnswer: (productId: string) => unknown;

beforeEach(async () => {
  installed = { varnel: '1.0.9', quillo: '1.0.0' };
  steps = [];
  downloadAnswer = (productId) => ({ path: `/downloads/${productId}.exe`, sha256: 'x', sizeBytes: 1 });
  const fake = new FakeFetch()
    .on('GET', '/releases/manifest', () => json(manifest))
    .on('GET', '/me/products', () => json({ products: demoProducts }))
    .on('POST', '/downloads/start', () => json({ downloadUrl: 'https://127.0.0.1:8443/signed/x' }));
  host = new FakeHost()
    .on('scan_installed_products', ({ products }) =>
      (products as { id: string }[]).map((product) => {
        const version = installed[product.id];
        return version ? { productId: product.id, installed: true, version, problems: [] } : { productId: product.id, installed: false, problems: [] };
      }),
    )
    .on('new_download_handle', () => 1)
    .on('close_handle', () => null)
    .on('cancel_download', () => null)
    .on('download_installer', ({ release }) => {
      const productId = (release as { productId: string }).productId;
      steps.push(`download ${productId}`);
      return downloadAnswer(productId);
    })
    .on('launch_installer', async ({ path, wait }) => {
      const productId = String(path).replace(/^\/downloads\/|\.exe$/g, '');
      steps.push(`launch ${productId}${wait === true ? ' and wait' : ''}`);
      await Promise.resolve();
      installed[productId] = latest[productId]!;
      steps.push(`ended ${productId}`);
      return null;
    });
  installPage(host);
  state = createAppState({ settings: testSettings(true), fetch: fake.fetch, storage: null });
  state.session.value = { accessToken: 'hvs_1', email: 'ada@example.test', displayName: 'Ada' };
  await refreshLibrary(state);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const statuses = () => state.rows.value.map((row) => `${row.product.id}:${row.status}`);
const scans = () => host.calls.filter((call) => call.name === 'scan_installed_products').length;

describe('updateAllLabel', () => {
  const row = (status: ProductRow['status']) => ({ status }) as ProductRow;
  it.each([
    [[row('update'), row('installed')], null],
    [[row('update'), row('not-installed'), row('update')], 'Update all (2)'],
    [[row('update'), row('update'), row('update')], 'Update all (3)'],
  ])('%#', (rows, label) => {
    expect(updateAllLabel(rows)).toBe(label);
  });
});

describe('updateAll', () => {
  it('installs each outdated product in list order, one after the other, and refreshes once', async () => {
    expect(statuses()).toEqual(['varnel:update', 'quillo:update', 'brevik:missing-release']);
    const scansBefore = scans();
    await updateAll(state);
    expect(steps).toEqual([
      'download varnel',
      'launch varnel and wait',
      'ended varnel',
      'download quillo',
      'launch quillo and wait',
      'ended quillo',
    ]);
    expect(scans() - scansBefore).toBe(1);
    expect(statuses()).toEqual(['varnel:installed', 'quillo:installed', 'brevik:missing-release']);
    expect(state.statusMessage.value).toBe('Updated 2 of 2 products');
    expect([state.updateAllRunning.value, state.refreshOnReturn]).toEqual([false, false]);
  });

  it('stops at a failure that retrying cannot pass and shows it on that product', async () => {
    downloadAnswer = (productId) => {
      if (productId === 'varnel') throw 'Checksum mismatch for varnel 1.0.13. Expected a, got b';
      return { path: `/downloads/${productId}.exe`, sha256: 'x', sizeBytes: 1 };
    };
    state.selectedProductId.value = 'quillo';
    await updateAll(state);
    expect(steps).toEqual(['download varnel']);
    expect(state.selectedProductId.value).toBe('varnel');
    expect(state.actionFailureProductId.value).toBe('varnel');
    expect(state.actionFailure.value?.title).toBe('Checksum verification failed');
    expect(state.statusMessage.value).toBe('Checksum verification failed');
  });

  it('stops when the running download is cancelled', async () => {
    downloadAnswer = () => {
      cancelRunningDownload(state);
      return Promise.reject('Download cancelled');
    };
    await updateAll(state);
    expect(steps).toEqual(['download varnel']);
    expect(state.actionFailure.value).toBeNull();
    expect(state.statusMessage.value).toBe('Download cancelled');
  });

  it('starts nothing while an install runs', async () => {
    state.busyProductId.value = 'brevik';
    await updateAll(state);
    expect(steps).toEqual([]);
  });
});
