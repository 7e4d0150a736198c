import { describe, expect, it } from 'vitest';
import { ApiRequestError, createAccountClient, MalformedAnswerError, NetworkError, SERVICE_UNREACHABLE } from './account-client';
import { demoProducts, PREVIEW_ACCESS_TOKEN, previewCatalogue } from './preview';
import { readPageSettings } from './settings';
import { BASE_URL, FakeFetch, json } from './testing/fake-fetch';

function client(fake: FakeFetch, preview: boolean) {
  const settings = readPageSettings({
    PROD: true,
    SOFTWARE_CENTER_API_URL: BASE_URL,
    SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: String(preview),
    SOFTWARE_CENTER_PREVIEW_EMAIL: 'demo@halvane.test',
    SOFTWARE_CENTER_PREVIEW_PASSWORD: 'halvane-demo',
    SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST: 'true',
  });
  return createAccountClient({ settings, fetch: fake.fetch });
}

const unsignedManifest = { schemaVersion: 1, generatedAt: 'x', products: [], releases: [] };
const sampleRelease = previewCatalogue.releases[0]!;

describe('requestJson', () => {
  it.each([
    ['the error member wins over message', JSON.stringify({ error: 'Token expired', message: 'other' }), 'Token expired'],
    ['message when error is not a text', JSON.stringify({ error: 42, message: 'Try later' }), 'Try later'],
    ['the body when neither member is a text', JSON.stringify({ error: null }), '{"error":null}'],
    ['the body of a JSON value that is no object', '"plain"', '"plain"'],
    ['a whole HTML page', '<html><body>Bad gateway</body></html>', '<html><body>Bad gateway</body></html>'],
    ['the status for an empty body', '', 'Request failed with 502'],
    ['the status for an empty error member', JSON.stringify({ error: '' }), 'Request failed with 502'],
  ])('takes %s', async (_name, body, message) => {
    const fake = new FakeFetch().on('GET', '/me/products', () => new Response(body, { status: 502 }));
    const failure = await client(fake, false).fetchOwnedProducts('t0k').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ApiRequestError);
    expect(failure).toMatchObject({ name: 'ApiRequestError', message, status: 502, path: '/me/products' });
  });

  it('sends JSON on every request, the call headers winning a clash', async () => {
    const fake = new FakeFetch().on('GET', '/ping', () => json({ ok: true }, 200, { 'X-Extra': 'yes' }));
    const api = client(fake, false);
    const answer = await api.requestJson('/ping');
    await api.requestJson('/ping', { headers: { 'content-type': 'text/plain', 'X-Trace': '1' } });
    expect(answer.body).toEqual({ ok: true });
    expect(answer.headers.get('x-extra')).toBe('yes');
    expect(fake.requests.map((request) => request.headers)).toEqual([
      { 'content-type': 'application/json' },
      { 'content-type': 'text/plain', 'x-trace': '1' },
    ]);
  });

  it('keeps a network failure apart from a malformed answer', async () => {
    const fake = new FakeFetch().on('GET', '/me/products', () => new Response('<html>', { status: 200 }));
    const api = client(fake, false);
    await expect(api.fetchOwnedProducts('t')).rejects.toBeInstanceOf(MalformedAnswerError);
    await expect(api.requestJson('/nowhere')).rejects.toBeInstanceOf(NetworkError);
    // The engine's words stay out of the text and go with the failure, for the support log.
    await expect(api.requestJson('/nowhere')).rejects.toMatchObject({ message: SERVICE_UNREACHABLE, reason: 'Failed to fetch' });
  });
});

describe('release manifest and products', () => {
  it('fetches the manifest without Authorization, keeping its text as served, and the products with it', async () => {
    // Spacing and member order that parsing and writing again would lose.
    const served = `{"schemaVersion": 1,\n ${JSON.stringify(unsignedManifest).slice(1).replace('"schemaVersion":1,', '')}\n`;
    const fake = new FakeFetch()
      .on('GET', '/releases/manifest', () => new Response(served, { status: 200 }))
      .on('GET', '/me/products', () => json({ products: demoProducts.slice(0, 1) }));
    const api = client(fake, false);
    expect(await api.fetchReleaseManifest()).toEqual({ manifest: unsignedManifest, text: served, loadMode: 'api', source: 'local' });
    expect(await api.fetchOwnedProducts('abc')).toEqual({ products: demoProducts.slice(0, 1), loadMode: 'api' });
    expect(fake.requests[0]?.headers.authorization).toBeUndefined();
    expect(fake.requests[1]?.headers.authorization).toBe('Bearer abc');
  });

  it.each([
    ['remote', 'remote', 'release manifest signature is required'],
    ['Remote', 'local', undefined],
    [undefined, 'local', undefined],
  ])('reads the source header %j as %s', async (header, source, error) => {
    const headers: Record<string, string> = header === undefined ? {} : { 'X-Software-Center-Manifest-Source': header };
    const fake = new FakeFetch().on('GET', '/releases/manifest', () => json(unsignedManifest, 200, headers));
    const outcome = client(fake, false).fetchReleaseManifest();
    if (error) await expect(outcome).rejects.toThrow(error);
    else expect((await outcome).source).toBe(source);
  });

  it.each([
    ['a network failure with preview allowed', true, undefined, 'preview'],
    ['a network failure with preview off', false, undefined, NetworkError],
    ['a server error with preview allowed', true, () => json({ error: 'down' }, 503), ApiRequestError],
    ['a malformed answer with preview allowed', true, () => new Response('nope'), MalformedAnswerError],
    ['a refused remote manifest with preview allowed', true, () => json(unsignedManifest, 200, { 'X-Software-Center-Manifest-Source': 'remote' }), Error],
  ])('falls back to the preview catalogue only after %s', async (_name, preview, route, expected) => {
    const fake = new FakeFetch();
    if (route) fake.on('GET', '/releases/manifest', route);
    const outcome = client(fake, preview).fetchReleaseManifest();
    if (expected === 'preview') {
      expect(await outcome).toEqual({ manifest: previewCatalogue, text: null, loadMode: 'preview', source: 'preview' });
    } else {
      await expect(outcome).rejects.toBeInstanceOf(expected);
    }
  });

  it.each([
    ['the marker token, preview allowed: no request', true, PREVIEW_ACCESS_TOKEN, undefined, 'preview', 0],
    ['the marker token, preview off: sent like any token', false, PREVIEW_ACCESS_TOKEN, () => json({ error: 'bad token' }, 401), ApiRequestError, 1],
    ['a network failure, preview allowed', true, 'tok', undefined, 'preview', 1],
    ['a network failure, preview off', false, 'tok', undefined, NetworkError, 1],
    ['a refusal, preview allowed', true, 'tok', () => json({ error: 'gone' }, 401), ApiRequestError, 1],
  ])('lists owned products for %s', async (_name, preview, token, route, expected, requests) => {
    const fake = new FakeFetch();
    if (route) fake.on('GET', '/me/products', route);
    const outcome = client(fake, preview).fetchOwnedProducts(token);
    if (expected === 'preview') expect(await outcome).toEqual({ products: demoProducts, loadMode: 'preview' });
    else await expect(outcome).rejects.toBeInstanceOf(expected);
    expect(fake.requests).toHaveLength(requests);
    if (requests) expect(fake.requests[0]?.headers.authorization).toBe(`Bearer ${token}`);
  });

  it('asks for a download address with the release coordinates only', async () => {
    const fake = new FakeFetch().on('POST', '/downloads/start', () => json({ downloadUrl: 'https://dl.test/x?t=1' }));
    expect(await client(fake, false).startDownload('tok', sampleRelease)).toEqual({ downloadUrl: 'https://dl.test/x?t=1' });
    expect(fake.requests[0]).toMatchObject({
      headers: { authorization: 'Bearer tok', 'content-type': 'application/json' },
      body: { productId: 'varnel', platform: 'windows-x64', channel: 'stable', version: '1.0.13' },
    });
  });
});

describe('sign-in calls', () => {
  const session = { accessToken: 'real', email: 'ada@example.test', displayName: 'Ada' };

  it.each([
    ['the service answer', true, 'ada@example.test', 'pw', () => json(session), { session, loadMode: 'api' }],
    ['the demo account in any case when refused', true, 'Demo@Halvane.TEST', 'halvane-demo', () => json({ error: 'no' }, 401), 'preview'],
    ['the demo account when unreachable', true, 'demo@halvane.test', 'halvane-demo', undefined, 'preview'],
    ['the demo account with preview off', false, 'demo@halvane.test', 'halvane-demo', () => json({ error: 'Wrong password' }, 401), 'Wrong password'],
    ['a wrong demo password', true, 'demo@halvane.test', 'nope', () => json({ error: 'Wrong password' }, 401), 'Wrong password'],
  ])('password sign-in gives %s', async (_name, preview, email, password, route, expected) => {
    const fake = new FakeFetch();
    if (route) fake.on('POST', '/auth/login', route);
    const outcome = client(fake, preview).login(email, password);
    if (expected === 'preview') {
      expect(await outcome).toEqual({
        session: { accessToken: PREVIEW_ACCESS_TOKEN, email, displayName: 'Demo User' },
        loadMode: 'preview',
      });
    } else if (typeof expected === 'string') {
      await expect(outcome).rejects.toThrow(expected);
    } else {
      expect(await outcome).toEqual(expected);
    }
    expect(fake.requests[0]?.body).toEqual({ email, password });
  });

  it('trims the e-mail that starts a browser sign-in', async () => {
    const flow = { authorizeUrl: 'https://auth.test/a', flowId: 'f', pollToken: 'p', expiresAt: '2030-01-01T00:00:00Z' };
    const fake = new FakeFetch().on('POST', '/auth/shopify/start', () => json(flow));
    expect(await client(fake, false).startBrowserSignIn('  ada@example.test \t')).toEqual(flow);
    expect(fake.requests[0]?.body).toEqual({ email: 'ada@example.test' });
  });

  it.each([
    [404, { status: 'not_found' }],
    [410, { status: 'expired' }],
    [400, { status: 'failed', error: 'The shop refused this sign-in' }],
  ])('turns a %d status answer into an answer', async (status, expected) => {
    const fake = new FakeFetch().on('POST', '/auth/shopify/status', () => json({ error: 'The shop refused this sign-in' }, status));
    expect(await client(fake, false).pollBrowserSignInStatus('f', 'p')).toEqual(expected);
    expect(fake.requests[0]?.body).toEqual({ flowId: 'f', pollToken: 'p' });
  });

  it('raises other status failures', async () => {
    const fake = new FakeFetch().on('POST', '/auth/shopify/status', () => json({ error: 'boom' }, 500));
    await expect(client(fake, false).pollBrowserSignInStatus('f', 'p')).rejects.toMatchObject({ status: 500, message: 'boom' });
  });
});
