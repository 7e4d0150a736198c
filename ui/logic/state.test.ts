import { afterEach, describe, expect, it, vi } from 'vitest';
import { noOwnedProductsFailure } from './failures';
import { demoInstalledProducts, demoProducts, previewCatalogue, previewSession } from './preview';
import { SESSION_STORAGE_KEY } from './session-store';
import { createAppState } from './state';
import { FakeFetch } from './testing/fake-fetch';
import { installPage } from './testing/fake-host';
import { testSettings } from './testing/settings';

function loadedState() {
  const fake = new FakeFetch();
  const state = createAppState({ settings: testSettings(false), fetch: fake.fetch, storage: null });
  state.session.value = previewSession('demo@halvane.test');
  state.products.value = demoProducts;
  state.installedProducts.value = demoInstalledProducts;
  return { state, fake };
}

afterEach(() => vi.unstubAllGlobals());

describe('page state', () => {
  it('starts with the demo account in the form only while preview mode is allowed', () => {
    const preview = createAppState({ settings: testSettings(true), storage: null });
    const shipped = createAppState({ settings: testSettings(false), storage: null });
    expect([preview.email.value, preview.password.value]).toEqual(['demo@halvane.test', 'halvane-demo']);
    expect([shipped.email.value, shipped.password.value]).toEqual(['', '']);
    expect([shipped.session.value, shipped.loadMode.value, shipped.manifestSource.value, shipped.platform.value]).toEqual([
      null,
      'preview',
      'preview',
      'windows-x64',
    ]);
  });

  it('restores a stored session before anything is drawn', () => {
    const { storage } = installPage();
    const stored = { accessToken: 't', email: 'ada@example.test', displayName: 'Ada' };
    storage.set(SESSION_STORAGE_KEY, JSON.stringify(stored));
    expect(createAppState({ settings: testSettings(false), storage }).session.value).toEqual(stored);
  });

  it('has no rows until a manifest is loaded, then one per owned product in order', () => {
    const { state } = loadedState();
    expect(state.rows.value).toEqual([]);
    expect(state.selectedRow.value).toBeNull();
    state.manifest.value = previewCatalogue;
    expect(state.rows.value.map((row) => [row.product.id, row.status])).toEqual([
      ['varnel', 'update'],
      ['quillo', 'not-installed'],
      ['brevik', 'missing-release'],
    ]);
  });

  it('recomputes statuses for another channel or platform without any request', () => {
    const { state, fake } = loadedState();
    state.manifest.value = previewCatalogue;
    state.channel.value = 'beta';
    expect(state.rows.value.map((row) => row.status)).toEqual(['missing-release', 'missing-release', 'missing-release']);
    state.channel.value = 'stable';
    state.platform.value = 'macos-universal';
    expect(state.rows.value.every((row) => row.status === 'missing-release')).toBe(true);
    expect(fake.requests).toEqual([]);
  });

  it('selects the first product when rows appear with nothing selected, and keeps a choice', () => {
    const { state } = loadedState();
    expect(state.selectedProductId.value).toBeNull();
    state.manifest.value = previewCatalogue;
    expect(state.selectedProductId.value).toBe('varnel');
    state.selectedProductId.value = 'brevik';
    state.installedProducts.value = [];
    expect(state.selectedProductId.value).toBe('brevik');
    expect(state.selectedRow.value?.product.id).toBe('brevik');
    // A selection that names no row shows the first row.
    state.selectedProductId.value = 'tamsen';
    expect(state.selectedRow.value?.product.id).toBe('varnel');
    state.dispose();
  });

  it('shows "No owned products" for a loaded, empty library only', () => {
    const { state } = loadedState();
    state.products.value = [];
    expect(state.shownLibraryFailure.value).toBeNull();
    state.manifest.value = previewCatalogue;
    expect(state.shownLibraryFailure.value).toEqual(noOwnedProductsFailure());
    state.libraryError.value = 'The account service could not be reached (Failed to fetch).';
    expect(state.shownLibraryFailure.value).toBeNull();
    const failure = { kind: 'generic', title: 'Library unavailable', message: 'x', blocksInstall: true } as const;
    state.libraryFailure.value = failure;
    expect(state.shownLibraryFailure.value).toBe(failure);
    state.libraryFailure.value = null;
    state.libraryError.value = '';
    state.session.value = null;
    expect(state.shownLibraryFailure.value).toBeNull();
  });
});
