import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiRequestError } from './account-client';
import { noOwnedProductsFailure } from './failures';
import { SIGNATURE_ALGORITHM, signedBytes } from './manifest';
import { cancelRefreshOnReturn, refreshLibrary, returnRefresh, scheduleRefreshOnReturn } from './library';
import type { OwnedProduct, Session } from './page-records';
import { demoInstalledProducts, demoProducts, previewCatalogue } from './preview';
import { createAppState, type AppState } from './state';
import { FakeFetch, json } from './testing/fake-fetch';
import { FakeHost, installPage } from './testing/fake-host';
import { makeKeyPair, signBytes } from './testing/keys';
import { testSettings } from './testing/settings';

const session: Session = { accessToken: 'tok-1', email: 'ada@example.test', displayName: 'Ada' };
const localManifest = { ...previewCatalogue, generatedAt: '2026-06-01T00:00:00.000Z' };

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

function setup(preview = false) {
  const fake = new FakeFetch()
    .on('GET', '/releases/manifest', () => json(localManifest))
    .on('GET', '/me/products', () => json({ products: demoProducts }));
  const host = new FakeHost().on('scan_installed_products', ({ products }) =>
    (products as { id: string }[]).map((product) => ({ productId: product.id, installed: false, problems: [] })),
  );
  installPage(host);
  const state = createAppState({ settings: testSettings(preview), fetch: fake.fetch, storage: null });
  state.session.value = session;
  return { fake, host, state };
}

const productRequests = (fake: FakeFetch) => fake.requests.filter((request) => request.path === '/me/products');

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('refreshLibrary', () => {
  it('loads the manifest and products, scans with the manifest products, and writes the result', async () => {
    const { state, host } = setup();
    state.libraryFailure.value = noOwnedProductsFailure();
    const running = refreshLibrary(state);
    expect([state.statusMessage.value, state.libraryFailure.value]).toEqual(['Refreshing library', null]);
    await running;
    expect(host.calls).toEqual([{ name: 'scan_installed_products', args: { products: localManifest.products } }]);
    expect({
      manifest: state.manifest.value,
      source: state.manifestSource.value,
      products: state.products.value.map((product) => product.id),
      loadMode: state.loadMode.value,
      selected: state.selectedProductId.value,
      status: state.statusMessage.value,
      failure: state.shownLibraryFailure.value,
    }).toEqual({
      manifest: localManifest,
      source: 'local',
      products: ['varnel', 'quillo', 'brevik'],
      loadMode: 'api',
      selected: 'varnel',
      status: '',
      failure: null,
    });
  });

  it('keeps the previous rows visible while it runs and clears failures at its start', async () => {
    const { state, fake } = setup();
    await refreshLibrary(state);
    const rowsBefore = state.rows.value;
    const answer = deferred<Response>();
    fake.on('GET', '/me/products', () => answer.promise);
    state.actionFailure.value = noOwnedProductsFailure();
    state.actionFailureProductId.value = 'varnel';
    state.libraryError.value = 'old';
    const running = refreshLibrary(state);
    expect(state.rows.value).toBe(rowsBefore);
    expect([state.actionFailure.value, state.actionFailureProductId.value, state.libraryError.value]).toEqual([null, null, '']);
    answer.resolve(json({ products: demoProducts }));
    await running;
  });

  it.each([
    ['a 401 from the products call', 'products', () => json({ error: 'Token expired' }, 401), 'Session expired', true],
    ['a 403 from the manifest call', 'manifest', () => json({ error: 'Forbidden' }, 403), 'No owned products', true],
    ['a remote manifest without signature', 'manifest', () => json(localManifest, 200, { 'X-Software-Center-Manifest-Source': 'remote' }), 'Release manifest blocked', true],
    ['an unreachable service with preview off', 'products', undefined, 'Library unavailable', true],
  ] as const)('turns %s into an alert over an empty library', async (_name, call, route, title, blocks) => {
    const { state, fake } = setup();
    await refreshLibrary(state);
    const path = call === 'products' ? '/me/products' : '/releases/manifest';
    if (route) fake.on('GET', path, route);
    else fake.on('GET', path, () => Promise.reject(new TypeError('Failed to fetch')));
    await refreshLibrary(state);
    expect(state.libraryFailure.value).toMatchObject({ title, blocksInstall: blocks });
    expect(state.statusMessage.value).toBe(title);
    expect(state.libraryError.value).toBe(state.libraryFailure.value?.message);
    expect([state.manifest.value, state.products.value, state.installedProducts.value, state.rows.value]).toEqual([null, [], [], []]);
    expect([state.session.value, state.loadMode.value, state.manifestSource.value]).toEqual([session, 'api', 'preview']);
  });

  it('shows the network failure text itself when the service cannot be reached', async () => {
    const { state, fake } = setup();
    fake.on('GET', '/me/products', () => Promise.reject(new TypeError('Failed to fetch')));
    await refreshLibrary(state);
    expect(state.libraryError.value).toBe('The account service could not be reached. Check that this computer is online, then try again.');
    expect(state.libraryFailure.value?.offersConnectionCheck).toBe(true);
  });

  it('fails as a whole when the scan fails, with the host text', async () => {
    const { state, host } = setup();
    host.on('scan_installed_products', () => {
      throw 'invalid args `products` for command `scan_installed_products`';
    });
    await refreshLibrary(state);
    expect(state.libraryFailure.value).toMatchObject({
      title: 'Library unavailable',
      message: 'invalid args `products` for command `scan_installed_products`',
    });
  });

  it('fails with the first failure to arrive', async () => {
    const { state, fake } = setup();
    const manifest = deferred<Response>();
    fake.on('GET', '/releases/manifest', () => manifest.promise);
    fake.on('GET', '/me/products', () => json({ error: 'Token expired' }, 401));
    const running = refreshLibrary(state);
    await vi.waitFor(() => expect(state.libraryFailure.value?.title).toBe('Session expired'));
    manifest.resolve(json({ error: 'manifest signature broken' }, 500));
    await running;
    expect(state.libraryFailure.value?.title).toBe('Session expired');
  });

  it('keeps the selected product while it is owned and moves to the first when it is gone', async () => {
    const { state, fake } = setup();
    await refreshLibrary(state);
    state.selectedProductId.value = 'quillo';
    await refreshLibrary(state);
    expect(state.selectedProductId.value).toBe('quillo');
    fake.on('GET', '/me/products', () => json({ products: [demoProducts[2], demoProducts[0]] }));
    await refreshLibrary(state);
    expect(state.selectedProductId.value).toBe('brevik');
  });

  it('reports an empty account as "No owned products" with nothing selected', async () => {
    const { state, fake } = setup();
    await refreshLibrary(state);
    fake.on('GET', '/me/products', () => json({ products: [] }));
    await refreshLibrary(state);
    expect([state.statusMessage.value, state.selectedProductId.value, state.selectedRow.value]).toEqual(['No owned products', null, null]);
    expect(state.shownLibraryFailure.value).toEqual(noOwnedProductsFailure());
    expect(state.manifest.value).not.toBeNull();
  });

  it('runs on preview data when the service is unreachable and preview is allowed', async () => {
    const { state, fake } = setup(true);
    fake.on('GET', '/releases/manifest', () => Promise.reject(new TypeError('Failed to fetch')));
    await refreshLibrary(state);
    expect([state.loadMode.value, state.manifestSource.value, state.manifest.value]).toEqual(['preview', 'preview', previewCatalogue]);
  });

  it('lets the refresh that finishes last decide', async () => {
    const { state, fake } = setup();
    const slow = deferred<Response>();
    const only = (id: string) => demoProducts.filter((product) => product.id === id) as OwnedProduct[];
    fake.on('GET', '/me/products', () => slow.promise);
    const first = refreshLibrary(state);
    fake.on('GET', '/me/products', () => json({ products: only('quillo') }));
    await refreshLibrary(state);
    expect(state.products.value.map((product) => product.id)).toEqual(['quillo']);
    slow.resolve(json({ products: only('brevik') }));
    await first;
    expect(state.products.value.map((product) => product.id)).toEqual(['brevik']);
  });

  it('writes nothing for a session that was signed out meanwhile', async () => {
    const { state, fake } = setup();
    const slow = deferred<Response>();
    fake.on('GET', '/me/products', () => slow.promise);
    const running = refreshLibrary(state);
    state.session.value = null;
    slow.resolve(json({ products: demoProducts }));
    await running;
    expect([state.products.value, state.manifest.value, state.libraryFailure.value]).toEqual([[], null, null]);
  });

  it('does nothing without a session and never rejects', async () => {
    const { state, fake, host } = setup();
    state.session.value = null;
    await refreshLibrary(state);
    expect(fake.requests).toEqual([]);
    state.session.value = session;
    host.on('scan_installed_products', () => Promise.reject(new ApiRequestError('x', 500, '/y')));
    await expect(refreshLibrary(state)).resolves.toBeUndefined();
  });

  it('answers the scan from the demonstration list outside the host', async () => {
    const { state } = setup();
    vi.unstubAllGlobals();
    await refreshLibrary(state);
    expect(state.installedProducts.value).toEqual([...demoInstalledProducts, { productId: 'tamsen', installed: false, problems: [] }]);
  });

  it.each([
    ['a signed remote manifest', 'remote', true, '2026-06-01T00:00:00.000Z'],
    ['a manifest changed after signing', 'remote', false, '2026-05-01T00:00:00.000Z'],
    ['a manifest the service marks as local', 'local', false, '2026-05-01T00:00:00.000Z'],
  ] as const)('remembers the date of %s only when its signature was checked', async (_name, source, signedNow, remembered) => {
    const key = await makeKeyPair(2048);
    const signed = { ...localManifest, signature: { algorithm: SIGNATURE_ALGORITHM, keyId: 'production', value: await signBytes(key.privateKey, signedBytes(localManifest)) } };
    const served = signedNow || source === 'local' ? signed : { ...signed, generatedAt: '2026-07-01T00:00:00.000Z' };
    const { storage } = installPage(new FakeHost().on('scan_installed_products', () => []));
    storage.set('hv-newest-manifest-generated-at', '2026-05-01T00:00:00.000Z');
    const fake = new FakeFetch()
      .on('GET', '/releases/manifest', () => json(served, 200, { 'X-Software-Center-Manifest-Source': source }))
      .on('GET', '/me/products', () => json({ products: demoProducts }));
    const state = createAppState({ settings: testSettings(false, { SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: key.pem }), fetch: fake.fetch, storage });
    state.session.value = session;
    await refreshLibrary(state);
    expect(storage.get('hv-newest-manifest-generated-at')).toBe(remembered);
  });
});

describe('refresh on return', () => {
  let state: AppState;
  let fake: FakeFetch;

  beforeEach(() => {
    vi.useFakeTimers();
    ({ state, fake } = setup());
  });

  const refreshesAfter = async (ms: number) => {
    await vi.advanceTimersByTimeAsync(ms);
    return productRequests(fake).length;
  };

  it('refreshes at 4, 15 and 45 seconds, and once on a return inside 46 seconds', async () => {
    scheduleRefreshOnReturn(state);
    expect(await refreshesAfter(3999)).toBe(0);
    expect(await refreshesAfter(1)).toBe(1);
    expect(await refreshesAfter(11000)).toBe(2);
    returnRefresh(state, false);
    returnRefresh(state, false);
    expect(await refreshesAfter(0)).toBe(3);
    expect(await refreshesAfter(30000)).toBe(4);
    expect(await refreshesAfter(10000)).toBe(4);
    expect(state.refreshTimers).toHaveLength(3);
  });

  it('adds no return refresh after 46 seconds or while the document is hidden', async () => {
    scheduleRefreshOnReturn(state);
    returnRefresh(state, true);
    expect(await refreshesAfter(45999)).toBe(3);
    expect(state.refreshOnReturn).toBe(true);
    expect(await refreshesAfter(1)).toBe(3);
    expect(state.refreshOnReturn).toBe(false);
    returnRefresh(state, false);
    expect(await refreshesAfter(1000)).toBe(3);
  });

  it('refreshes with the session current when a timer fires', async () => {
    scheduleRefreshOnReturn(state);
    state.session.value = { ...session, accessToken: 'tok-2' };
    await vi.advanceTimersByTimeAsync(4000);
    expect(productRequests(fake).map((request) => request.headers.authorization)).toEqual(['Bearer tok-2']);
  });

  it('starts afresh on a new schedule and stops when cancelled', async () => {
    scheduleRefreshOnReturn(state);
    await vi.advanceTimersByTimeAsync(3000);
    scheduleRefreshOnReturn(state);
    expect(await refreshesAfter(3000)).toBe(0);
    expect(await refreshesAfter(1000)).toBe(1);
    cancelRefreshOnReturn(state);
    expect([state.refreshOnReturn, state.refreshTimers]).toEqual([false, []]);
    returnRefresh(state, false);
    expect(await refreshesAfter(60000)).toBe(1);
  });
});
