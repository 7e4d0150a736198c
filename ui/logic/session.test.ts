import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scheduleRefreshOnReturn } from './library';
import { previewCatalogue, PREVIEW_ACCESS_TOKEN } from './preview';
import { enterPreview, signInWithBrowser, signInWithPassword, signOut } from './session';
import { SESSION_CREDENTIAL_NAME, SESSION_STORAGE_KEY } from './session-store';
import { createAppState, type AppState } from './state';
import { FakeFetch, json, type Route } from './testing/fake-fetch';
import { FakeHost, installPage, withKeyring, type FakePage } from './testing/fake-host';
import { testSettings } from './testing/settings';

const NOW = Date.parse('2026-06-01T12:00:00.000Z');
const granted = { accessToken: 'hvs_browser', email: 'ada@example.test', displayName: 'Ada' };

function flow(expiresInMs: number | string) {
  const expiresAt = typeof expiresInMs === 'string' ? expiresInMs : new Date(NOW + expiresInMs).toISOString();
  return { authorizeUrl: 'https://127.0.0.1:8443/approve/f1', flowId: 'f1', pollToken: 'p1', expiresAt };
}

let fake: FakeFetch;
let host: FakeHost;
let keyring: Map<string, string>;
let page: FakePage;
let state: AppState;

function makeState(preview = false) {
  state = createAppState({ settings: testSettings(preview), fetch: fake.fetch, storage: page.storage });
  state.email.value = '  ada@example.test ';
  return state;
}

/** Status answers in order; the last one repeats. */
function statusAnswers(...routes: Route[]) {
  let index = 0;
  fake.on('POST', '/auth/shopify/status', (request) => routes[Math.min(index++, routes.length - 1)]!(request));
}

const polls = () => fake.requests.filter((request) => request.path === '/auth/shopify/status').length;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  fake = new FakeFetch().on('POST', '/auth/shopify/start', () => json(flow(600000)));
  host = new FakeHost().on('open_external_url', () => null);
  keyring = withKeyring(host);
  page = installPage(host);
  makeState();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('browser sign-in', () => {
  it('sends nothing for an e-mail of blanks', async () => {
    state.email.value = '   ';
    await signInWithBrowser(state);
    expect([state.signInError.value, state.browserSignInPending.value, fake.requests]).toEqual(['Email is required', false, []]);
  });

  it('opens the flow in the browser, polls every 2 s and keeps the session', async () => {
    statusAnswers(() => json({ status: 'pending' }), () => json({ status: 'authenticated', session: granted }));
    const running = signInWithBrowser(state);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.requests[0]?.body).toEqual({ email: 'ada@example.test' });
    expect(host.calls.find((call) => call.name === 'open_external_url')?.args).toEqual({ url: flow(0).authorizeUrl });
    expect([state.signInStatus.value, state.browserSignInPending.value, polls()]).toEqual(['Browser sign-in opened', true, 0]);
    await vi.advanceTimersByTimeAsync(1999);
    expect(polls()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls()).toBe(1);
    await vi.advanceTimersByTimeAsync(2000);
    await running;
    expect([state.session.value, state.loadMode.value, state.browserSignInPending.value, state.signInError.value]).toEqual([
      granted,
      'api',
      false,
      '',
    ]);
    await vi.waitFor(() => expect(keyring.get(SESSION_CREDENTIAL_NAME)).toBe('hvs_browser'));
    expect(page.storage.get(SESSION_STORAGE_KEY)).not.toContain('hvs_browser');
  });

  it.each([
    ['an end already past', flow(-1), 0],
    ['an unreadable end', flow('soon'), 0],
    ['an end between two polls', flow(3000), 2],
  ])('ends as expired for %s', async (_name, answer, expectedPolls) => {
    fake.on('POST', '/auth/shopify/start', () => json(answer));
    statusAnswers(() => json({ status: 'pending' }));
    const running = signInWithBrowser(state);
    await vi.advanceTimersByTimeAsync(10000);
    await running;
    expect([state.signInError.value, state.signInStatus.value, polls()]).toEqual([
      'Shopify sign-in expired',
      'Browser sign-in opened',
      expectedPolls,
    ]);
  });

  it.each([
    ['a 404', () => json({ error: 'unknown flow' }, 404), 'Shopify sign-in could not be found'],
    ['a 410', () => json({ error: 'gone' }, 410), 'Shopify sign-in expired'],
    ['a 400', () => json({ error: 'The shop refused this sign-in' }, 400), 'The shop refused this sign-in'],
    ['a failed status', () => json({ status: 'failed', error: 'Denied in the shop' }), 'Denied in the shop'],
    ['a failed status without text', () => json({ status: 'failed' }), 'Browser sign-in failed'],
    ['an unknown status', () => json({ status: 'weird' }), 'Browser sign-in failed'],
    ['a 500', () => json({ error: 'Internal trouble' }, 500), 'Internal trouble'],
    ['an unreachable service', () => Promise.reject(new TypeError('Failed to fetch')), 'The account service could not be reached. Check that this computer is online, then try again.'],
  ])('ends at once on %s', async (_name, route, error) => {
    statusAnswers(route);
    const running = signInWithBrowser(state);
    await vi.advanceTimersByTimeAsync(20000);
    await running;
    expect([state.signInError.value, state.browserSignInPending.value, polls(), state.session.value]).toEqual([error, false, 1, null]);
  });

  it('waits for each answer before the next pause', async () => {
    let answer: (response: Response) => void = () => {};
    statusAnswers(
      () => new Promise<Response>((resolve) => (answer = resolve)),
      () => json({ status: 'authenticated', session: granted }),
    );
    const running = signInWithBrowser(state);
    await vi.advanceTimersByTimeAsync(9000);
    expect(polls()).toBe(1);
    answer(json({ status: 'pending' }));
    await vi.advanceTimersByTimeAsync(1999);
    expect(polls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await running;
    expect(polls()).toBe(2);
  });

  it('counts a host refusal to open the browser as a failure without text', async () => {
    host.on('open_external_url', () => {
      throw 'Only HTTPS URLs can be opened externally';
    });
    await signInWithBrowser(state);
    expect([state.signInError.value, state.signInStatus.value, polls()]).toEqual(['Browser sign-in failed', '', 0]);
  });

  it('opens a new tab outside the host', async () => {
    vi.unstubAllGlobals();
    page = installPage();
    makeState();
    statusAnswers(() => json({ status: 'authenticated', session: granted }));
    const running = signInWithBrowser(state);
    await vi.advanceTimersByTimeAsync(2000);
    await running;
    expect(page.window.open).toHaveBeenCalledWith(flow(0).authorizeUrl, '_blank', 'noopener,noreferrer');
    expect(JSON.parse(page.storage.get(SESSION_STORAGE_KEY)!)).toEqual(granted);
  });

  it('replaces a password session that finished first', async () => {
    fake.on('POST', '/auth/login', () => json({ accessToken: 'hvs_password', email: 'ada@example.test', displayName: 'Ada' }));
    statusAnswers(() => json({ status: 'authenticated', session: granted }));
    const browser = signInWithBrowser(state);
    await signInWithPassword(state);
    expect(state.session.value?.accessToken).toBe('hvs_password');
    await signInWithBrowser(state); // a second press while waiting starts nothing
    await vi.advanceTimersByTimeAsync(2000);
    await browser;
    expect(state.session.value).toEqual(granted);
    expect(fake.requests.filter((request) => request.path === '/auth/shopify/start')).toHaveLength(1);
  });
});

describe('password sign-in and preview', () => {
  it('sends the e-mail as typed and shows the service text on failure', async () => {
    fake.on('POST', '/auth/login', () => json({ error: 'Wrong e-mail or password' }, 401));
    state.signInStatus.value = 'Browser sign-in opened';
    await signInWithPassword(state);
    expect(fake.requests[0]?.body).toEqual({ email: '  ada@example.test ', password: '' });
    expect([state.signInError.value, state.signInStatus.value, state.session.value]).toEqual(['Wrong e-mail or password', '', null]);
  });

  it('says "Login failed" for a failure without text', async () => {
    state.account.login = () => Promise.reject('refused');
    await signInWithPassword(state);
    expect(state.signInError.value).toBe('Login failed');
  });

  it('gives the preview session for the demo account when the service is unreachable', async () => {
    makeState(true);
    state.email.value = 'DEMO@halvane.test';
    await signInWithPassword(state);
    expect([state.session.value, state.loadMode.value]).toEqual([
      { accessToken: PREVIEW_ACCESS_TOKEN, email: 'DEMO@halvane.test', displayName: 'Demo User' },
      'preview',
    ]);
  });

  it('enters preview with the demo e-mail setting, sending nothing, only where allowed', () => {
    enterPreview(state);
    expect(state.session.value).toBeNull();
    makeState(true);
    enterPreview(state);
    expect([state.session.value, state.loadMode.value, fake.requests]).toEqual([
      { accessToken: PREVIEW_ACCESS_TOKEN, email: 'demo@halvane.test', displayName: 'Demo User' },
      'preview',
      [],
    ]);
  });
});

describe('sign-out and restart', () => {
  it('clears exactly the library and session variables and forgets the stored session', async () => {
    vi.unstubAllGlobals();
    page = installPage();
    makeState();
    fake.on('POST', '/auth/login', () => json(granted));
    await signInWithPassword(state);
    expect(createAppState({ settings: testSettings(false), storage: page.storage }).session.value).toEqual(granted);

    const failure = { kind: 'generic', title: 't', message: 'm', blocksInstall: true } as const;
    state.manifest.value = previewCatalogue;
    state.products.value = [];
    state.manifestSource.value = 'remote';
    state.selectedProductId.value = 'varnel';
    state.libraryError.value = 'e';
    state.libraryFailure.value = failure;
    state.actionFailure.value = failure;
    state.actionFailureProductId.value = 'varnel';
    state.statusMessage.value = 'Installer launched. Hub will refresh when you return.';
    state.signInError.value = 'old';
    state.channel.value = 'beta';
    scheduleRefreshOnReturn(state);

    signOut(state);
    expect({
      session: state.session.value,
      manifest: state.manifest.value,
      source: state.manifestSource.value,
      selected: state.selectedProductId.value,
      libraryError: state.libraryError.value,
      failures: [state.libraryFailure.value, state.actionFailure.value, state.actionFailureProductId.value],
      kept: [state.loadMode.value, state.statusMessage.value, state.email.value, state.signInError.value, state.channel.value],
      armed: [state.refreshOnReturn, state.refreshTimers.length],
    }).toEqual({
      session: null,
      manifest: null,
      source: 'preview',
      selected: null,
      libraryError: '',
      failures: [null, null, null],
      kept: ['api', 'Installer launched. Hub will refresh when you return.', '  ada@example.test ', 'old', 'beta'],
      armed: [false, 0],
    });
    await vi.waitFor(() => expect(page.storage.has(SESSION_STORAGE_KEY)).toBe(false));
    expect(createAppState({ settings: testSettings(false), storage: page.storage }).session.value).toBeNull();
  });

  it('deletes the token from the credential store inside the host', async () => {
    fake.on('POST', '/auth/login', () => json(granted));
    await signInWithPassword(state);
    await vi.waitFor(() => expect(keyring.size).toBe(1));
    signOut(state);
    await vi.waitFor(() => expect(keyring.size + page.storage.size).toBe(0));
  });
});
