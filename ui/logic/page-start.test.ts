import { afterEach, describe, expect, it, vi } from 'vitest';
import { installProduct } from './install';
import { refreshLibrary, scheduleRefreshOnReturn } from './library';
import { readStoredSessionEarly, startPage } from './page-start';
import { demoProducts, previewCatalogue } from './preview';
import { signInWithPassword, signOut } from './session';
import { SESSION_CREDENTIAL_NAME, SESSION_STORAGE_KEY } from './session-store';
import { createAppState } from './state';
import { FakeFetch, json } from './testing/fake-fetch';
import { FakeHost, installPage, withKeyring, type FakePage } from './testing/fake-host';
import { makeKeyPair } from './testing/keys';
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
    // A host without the Wine prefix command (Windows) hides that setting.
    await vi.waitFor(() => expect(host.names()).toEqual(['get_platform', 'get_app_version', 'wine_prefix']));
    await vi.waitFor(() => expect(state.winePrefix.value).toEqual({ step: 'hidden' }));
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

const SESSION_NOT_KEPT = 'Signed in for this session only: the session will not be kept after the Hub closes.';
const record = JSON.stringify({ email: stored.email, displayName: stored.displayName });
const bearers = (fake: FakeFetch) => productCalls(fake).map((request) => request.headers.authorization);

function hubHost() {
  return hostWithScan().on('get_platform', () => 'windows-x64').on('get_app_version', () => '0.1.9');
}

/** A later start of the Hub: the same local storage, a fresh page. */
function restart(host: FakeHost, storage: FakePage['storage'], fake: FakeFetch) {
  stop();
  vi.unstubAllGlobals();
  return start({ ...installPage(host), storage }, fake);
}

describe('the session and the credential store', () => {
  it.each([
    ['a locked keyring', 'Cannot create an item in a locked collection'],
    ['an unreachable session bus', 'Cannot autolaunch D-Bus without X11 $DISPLAY'],
  ])('keeps the stored session through %s, and a later start lands on the library', async (_name, error) => {
    const host = hubHost();
    const keyring = withKeyring(host);
    keyring.set(SESSION_CREDENTIAL_NAME, 'tok-kept');
    host.on('credential_load', () => {
      throw error;
    });
    const page = installPage(host);
    page.storage.set(SESSION_STORAGE_KEY, record);
    const fake = service();
    const state = start(page, fake);
    await vi.waitFor(() => expect(state.session.value).toBeNull());

    withKeyring(host, keyring);
    const later = restart(host, page.storage, fake);
    await vi.waitFor(() => expect(later.products.value).toHaveLength(3));
    expect(bearers(fake)).toEqual(['Bearer tok-kept']);
    expect(host.names()).not.toContain('credential_delete');
    expect(page.storage.get(SESSION_STORAGE_KEY)).toBe(record);
  });

  it('moves the token of a record in the plain form into the credential store and stays signed in', async () => {
    const host = hubHost();
    const keyring = withKeyring(host);
    const page = installPage(host);
    page.storage.set(SESSION_STORAGE_KEY, JSON.stringify(stored));
    const fake = service();
    const state = start(page, fake);
    expect(bearers(fake)).toEqual(['Bearer tok-1']);
    await vi.waitFor(() => expect(page.storage.get(SESSION_STORAGE_KEY)).toBe(record));
    expect(keyring.get(SESSION_CREDENTIAL_NAME)).toBe('tok-1');
    expect(state.session.value).toEqual(stored);

    const later = restart(host, page.storage, fake);
    await vi.waitFor(() => expect(later.products.value).toHaveLength(3));
    expect(later.session.value).toEqual(stored);
    expect(bearers(fake)).toEqual(['Bearer tok-1', 'Bearer tok-1']);
  });

  it('keeps a plain record whose move the credential store refuses, and moves it at the next start', async () => {
    const host = hubHost().on('credential_store', () => {
      throw 'Cannot create an item in a locked collection';
    });
    const page = installPage(host);
    page.storage.set(SESSION_STORAGE_KEY, JSON.stringify(stored));
    const fake = service();
    const state = start(page, fake);
    await vi.waitFor(() => expect(host.names()).toContain('credential_store'));
    await vi.waitFor(() => expect(state.products.value).toHaveLength(3));
    expect([state.session.value, state.statusMessage.value]).toEqual([stored, '']);
    expect(page.storage.get(SESSION_STORAGE_KEY)).toBe(JSON.stringify(stored));

    const keyring = withKeyring(host);
    const later = restart(host, page.storage, fake);
    await vi.waitFor(() => expect(page.storage.get(SESSION_STORAGE_KEY)).toBe(record));
    expect(keyring.get(SESSION_CREDENTIAL_NAME)).toBe('tok-1');
    await vi.waitFor(() => expect(later.products.value).toHaveLength(3));
    expect(bearers(fake)).toEqual(['Bearer tok-1', 'Bearer tok-1']);
  });

  it('sends nothing while the stored token loads, then sends it with every request', async () => {
    const host = hubHost();
    const token = deferred<string>();
    host.on('credential_load', () => token.promise).on('get_platform', () => 'macos-universal');
    const page = installPage(host);
    page.storage.set(SESSION_STORAGE_KEY, record);
    const fake = service();
    const state = start(page, fake);
    await vi.waitFor(() => expect(state.platform.value).toBe('macos-universal'));
    await refreshLibrary(state);
    await installProduct(state, { product: demoProducts[0]!, release: previewCatalogue.releases[0]!, status: 'update' });
    expect([fake.requests, host.names()]).toEqual([[], ['get_platform', 'get_app_version', 'wine_prefix', 'credential_load']]);

    token.resolve('tok-late');
    await vi.waitFor(() => expect(state.products.value).toHaveLength(3));
    expect(fake.requests.map((request) => request.headers.authorization ?? 'none')).toEqual(['none', 'Bearer tok-late']);
  });
});

describe('a credential store that refuses the token', () => {
  const refusals = [
    ['a token over the size limit of the store', 'The parameter is incorrect. (os error 87)'],
    ['no keyring at all', 'The name org.freedesktop.secrets was not provided by any .service files'],
  ];

  function refusingStart(refuse: () => unknown) {
    const host = hubHost().on('credential_store', refuse).on('credential_delete', () => null);
    const page = installPage(host);
    const fake = service().on('POST', '/auth/login', () => json(stored));
    return { host, page, fake, state: start(page, fake) };
  }

  it.each(refusals)('signs in for this run and says so once: %s', async (_name, error) => {
    const { host, state } = refusingStart(() => {
      throw error;
    });
    await signInWithPassword(state);
    await vi.waitFor(() => expect([state.products.value.length, state.statusMessage.value]).toEqual([3, SESSION_NOT_KEPT]));

    signOut(state);
    await signInWithPassword(state);
    await vi.waitFor(() => expect(host.names().filter((name) => name === 'credential_store')).toHaveLength(2));
    await vi.waitFor(() => expect([state.products.value.length, state.statusMessage.value]).toEqual([3, '']));
    await refreshLibrary(state);
    expect(state.statusMessage.value).toBe('');
  });

  it('says it when the refusal comes after the library has loaded, and not again at the next refresh', async () => {
    const answer = deferred<void>();
    const { state } = refusingStart(() => answer.promise.then(() => Promise.reject('The collection is locked')));
    await signInWithPassword(state);
    await vi.waitFor(() => expect([state.products.value.length, state.statusMessage.value]).toEqual([3, '']));
    answer.resolve();
    await vi.waitFor(() => expect(state.statusMessage.value).toBe(SESSION_NOT_KEPT));
    await refreshLibrary(state);
    expect(state.statusMessage.value).toBe('');
  });

  it('drops a notice still waiting for a refresh when the user signs out', async () => {
    const products = deferred<Response>();
    const { host, fake, state } = refusingStart(() => {
      throw 'The collection is locked';
    });
    fake.on('GET', '/me/products', () => products.promise);
    await signInWithPassword(state);
    await vi.waitFor(() => expect(host.names()).toContain('credential_store'));
    products.resolve(json({ error: 'Internal trouble' }, 500));
    await vi.waitFor(() => expect(state.statusMessage.value).toBe('Library unavailable'));

    signOut(state);
    const keyring = withKeyring(host);
    fake.on('GET', '/me/products', () => json({ products: demoProducts }));
    await signInWithPassword(state);
    await vi.waitFor(() => expect([state.products.value.length, keyring.size]).toEqual([3, 1]));
    expect(state.statusMessage.value).toBe('');
  });

  it('says nothing when the store keeps the token', async () => {
    const host = hubHost();
    const keyring = withKeyring(host);
    const page = installPage(host);
    const state = start(page, service().on('POST', '/auth/login', () => json(stored)));
    await signInWithPassword(state);
    await vi.waitFor(() => expect([state.products.value.length, keyring.size]).toEqual([3, 1]));
    expect(state.statusMessage.value).toBe('');
  });
});

describe('the start order of a returning user', () => {
  it('reads the stored token before the first draw, then asks the host in the start order, and imports the release key before any answer', async () => {
    const key = await makeKeyPair(2048);
    const importKey = vi.spyOn(crypto.subtle, 'importKey');
    const host = hubHost();
    const token = deferred<string>();
    host.on('credential_load', () => token.promise);
    const page = installPage(host);
    page.storage.set(SESSION_STORAGE_KEY, record);
    const manifest = deferred<Response>();
    const fake = new FakeFetch().on('GET', '/releases/manifest', () => manifest.promise);
    const state = createAppState({ settings: testSettings(false, { SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: key.pem }), fetch: fake.fetch, storage: page.storage });
    readStoredSessionEarly(state);
    expect(host.names()).toEqual(['credential_load']);
    stop = startPage(state);
    // Nothing was awaited yet: every start request left in the same turn, the token read once.
    expect(host.names()).toEqual(['credential_load', 'get_platform', 'get_app_version', 'wine_prefix']);
    await vi.waitFor(() => expect(importKey).toHaveBeenCalledWith('spki', expect.anything(), expect.anything(), false, ['verify']));
    // The token still loads: nothing went to the account service.
    expect(fake.requests).toEqual([]);
    importKey.mockRestore();
    token.resolve('tok-early');
    await vi.waitFor(() => expect(bearers(fake)).toEqual(['Bearer tok-early']));
    expect(host.names().filter((name) => name === 'credential_load')).toHaveLength(1);
  });

  it.each(['manifest', 'products'] as const)('scans only once both requests have answered, the %s first', async (first) => {
    const host = hubHost();
    withKeyring(host).set(SESSION_CREDENTIAL_NAME, 'tok');
    const page = installPage(host);
    page.storage.set(SESSION_STORAGE_KEY, record);
    const answers = { manifest: deferred<Response>(), products: deferred<Response>() };
    const fake = new FakeFetch()
      .on('GET', '/releases/manifest', () => answers.manifest.promise)
      .on('GET', '/me/products', () => answers.products.promise);
    const state = start(page, fake);
    // The two requests go out side by side, neither waiting for the other's answer.
    await vi.waitFor(() => expect(fake.paths().sort()).toEqual(['GET /me/products', 'GET /releases/manifest']));
    const body = { manifest: previewCatalogue, products: { products: demoProducts } };
    answers[first].resolve(json(body[first]));
    const second = first === 'manifest' ? 'products' : 'manifest';
    // Let the first answer be read through, then see that the scan has not started.
    for (let turn = 0; turn < 20; turn++) await Promise.resolve();
    expect(host.names()).not.toContain('scan_installed_products');
    answers[second].resolve(json(body[second]));
    await vi.waitFor(() => expect(state.products.value).toHaveLength(3));
    expect(host.names().filter((name) => name === 'scan_installed_products')).toHaveLength(1);
  });
});
