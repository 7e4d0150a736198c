import { afterEach, describe, expect, it, vi } from 'vitest';
import { scheduleRefreshOnReturn } from './library';
import { startPage } from './page-start';
import { demoProducts, previewCatalogue } from './preview';
import { SESSION_CREDENTIAL_NAME, SESSION_STORAGE_KEY } from './session-store';
import { createAppState } from './state';
import { FakeFetch, json } from './testing/fake-fetch';
import { FakeHost, installPage, withKeyring, type FakePage } from './testing/fake-host';
import { testSettings } from './testing/settings';

const stored = { accessToken: 'tok-1', email: 'ada@example.test', displayName: 'Ada' };

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

function service() {
  return new FakeFetch()
    .on('GET', '/releases/manifest', () => json(previewCatalogue))
    .on('GET', '/me/products', () => json({ products: demoProducts }));
}

function hostWithScan() {
  return new FakeHost().on('scan_installed_products', ({ products }) =>
    (products as { id: string }[]).map((product) => ({ productId: product.id, installed: false, problems: [] })),
  );
}

const productCalls = (fake: FakeFetch) => fake.requests.filter((request) => request.path === '/me/products');
let stop: () => void = () => {};

afterEach(() => {
  stop();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function start(page: FakePage, fake: FakeFetch, checkHubUpdate?: () => unknown) {
  const state = createAppState({ settings: testSettings(false), fetch: fake.fetch, storage: page.storage });
  stop = startPage(state, { checkHubUpdate });
  return state;
}

describe('start-up', () => {
  it('refreshes a restored session at once, before the platform answer', () => {
    const page = installPage();
    page.storage.set(SESSION_STORAGE_KEY, JSON.stringify(stored));
    const fake = service();
    const state = start(page, fake);
    expect(productCalls(fake).map((request) => request.headers.authorization)).toEqual(['Bearer tok-1']);
    expect(state.session.value).toEqual(stored);
  });

  it('inside the host waits for the stored token only, and refreshes again for another platform', async () => {
    const host = hostWithScan();
    withKeyring(host).set(SESSION_CREDENTIAL_NAME, 'tok-from-keyring');
    const platform = deferred<string>();
    host.on('get_platform', () => platform.promise).on('get_app_version', () => '0.1.9');
    const page = installPage(host);
    page.storage.set(SESSION_STORAGE_KEY, JSON.stringify({ email: stored.email, displayName: stored.displayName }));
    const fake = service();
    const state = start(page, fake);
    expect(state.session.value?.email).toBe('ada@example.test');
    await vi.waitFor(() => expect(productCalls(fake)).toHaveLength(1));
    expect(productCalls(fake)[0]?.headers.authorization).toBe('Bearer tok-from-keyring');
    expect([state.platform.value, state.appVersion.value]).toEqual(['windows-x64', '0.1.9']);

    platform.resolve('macos-universal');
    await vi.waitFor(() => expect(productCalls(fake)).toHaveLength(2));
    expect(state.platform.value).toBe('macos-universal');
  });

  it('does not refresh again when the platform answer is the default', async () => {
    const host = hostWithScan().on('get_platform', () => 'windows-x64').on('get_app_version', () => '0.1.9');
    const page = installPage(host);
    withKeyring(host).set(SESSION_CREDENTIAL_NAME, 'tok');
    page.storage.set(SESSION_STORAGE_KEY, JSON.stringify({ email: stored.email, displayName: 'Ada' }));
    const fake = service();
    const state = start(page, fake);
    await vi.waitFor(() => expect(state.products.value).toHaveLength(3));
    expect(productCalls(fake)).toHaveLength(1);
  });

  it('lands on the sign-in screen when the credential store has no token', async () => {
    const host = hostWithScan().on('get_platform', () => 'windows-x64').on('get_app_version', () => '0.1.9');
    withKeyring(host);
    const page = installPage(host);
    page.storage.set(SESSION_STORAGE_KEY, JSON.stringify({ email: stored.email, displayName: 'Ada' }));
    const fake = service();
    const state = start(page, fake);
    await vi.waitFor(() => expect(state.session.value).toBeNull());
    await vi.waitFor(() => expect(page.storage.has(SESSION_STORAGE_KEY)).toBe(false));
    expect(fake.requests).toEqual([]);
  });

  it('keeps "windows-x64" and "dev" when the host requests fail, and starts the Hub update check', async () => {
    const host = new FakeHost()
      .on('get_platform', () => Promise.reject('boom'))
      .on('get_app_version', () => Promise.reject('boom'));
    const page = installPage(host);
    const check = vi.fn(() => {
      throw new Error('update client missing');
    });
    const state = start(page, service(), check);
    await vi.waitFor(() => expect(host.names()).toEqual(['get_platform', 'get_app_version']));
    await Promise.resolve();
    expect([state.platform.value, state.appVersion.value]).toEqual(['windows-x64', 'dev']);
    expect(check).toHaveBeenCalledWith(state);
  });

  it('refreshes on sign-in but not on a platform change while signed out', async () => {
    const page = installPage();
    const fake = service();
    const state = start(page, fake);
    state.platform.value = 'macos-universal';
    expect(fake.requests).toEqual([]);
    state.session.value = stored;
    expect(productCalls(fake)).toHaveLength(1);
  });

  it('refreshes once when the user comes back while armed, and stops listening at the end', async () => {
    vi.useFakeTimers();
    const page = installPage();
    const fake = service();
    const state = start(page, fake);
    state.session.value = stored;
    expect(productCalls(fake)).toHaveLength(1);
    scheduleRefreshOnReturn(state);

    page.document.hidden = true;
    page.document.dispatchEvent(new Event('visibilitychange'));
    expect(productCalls(fake)).toHaveLength(1);
    page.document.hidden = false;
    page.document.dispatchEvent(new Event('visibilitychange'));
    page.window.dispatchEvent(new Event('focus'));
    expect(productCalls(fake)).toHaveLength(2);

    scheduleRefreshOnReturn(state);
    stop();
    page.window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(60000);
    expect(productCalls(fake)).toHaveLength(2);
    expect(state.refreshTimers).toEqual([]);
  });
});
