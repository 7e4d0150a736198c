// The page's client of the maker's account service. It shows nothing itself: callers
// classify what it raises. Only a network failure ever leads to preview data, and only
// while the build allows preview mode.
import { verifyReleaseManifest, type ManifestRelease, type ManifestSource, type ReleaseManifest } from './manifest';
import type { LoadMode, OwnedProduct, Session } from './page-records';
import { demoProducts, PREVIEW_ACCESS_TOKEN, previewCatalogue, previewSession } from './preview';
import type { PageSettings } from './settings';
import { markStart } from './start-marks';

export type FetchLike = (url: string, init: RequestInit) => Promise<Response>;

/** The service answered with a status outside 200 to 299. */
export class ApiRequestError extends Error {
  override readonly name = 'ApiRequestError';
  constructor(
    message: string,
    readonly status: number,
    readonly path: string,
  ) {
    super(message);
  }
}

/**
 * No answer arrived: connection, name resolution, TLS, or the web view refused the request.
 * The engine's own words ("Failed to fetch", "Load failed") say nothing to a user; they stay in
 * `reason` for the support log.
 */
export class NetworkError extends Error {
  override readonly name = 'NetworkError';
  constructor(
    message: string,
    readonly reason: string,
    options?: ErrorOptions,
  ) {
    super(message, options);
  }
}

export const SERVICE_UNREACHABLE =
  'The account service could not be reached. Check that this computer is online, then try again.';

/** A success status whose body is not JSON. */
export class MalformedAnswerError extends Error {
  override readonly name = 'MalformedAnswerError';
}

export interface BrowserSignInFlow {
  authorizeUrl: string;
  flowId: string;
  pollToken: string;
  expiresAt: string;
}

export interface BrowserSignInStatus {
  status: 'pending' | 'authenticated' | 'expired' | 'not_found' | 'failed' | (string & {});
  session?: Session;
  error?: string;
}

export interface RequestOptions {
  method?: string;
  headers?: Record<string, string>;
  /** The request record, already written as JSON. */
  body?: string;
}

export interface JsonAnswer {
  body: unknown;
  headers: Headers;
  /** The body as it arrived, before parsing. */
  text: string;
}

export interface AccountClient {
  requestJson(path: string, options?: RequestOptions): Promise<JsonAnswer>;
  login(email: string, password: string): Promise<{ session: Session; loadMode: LoadMode }>;
  startBrowserSignIn(email: string): Promise<BrowserSignInFlow>;
  pollBrowserSignInStatus(flowId: string, pollToken: string): Promise<BrowserSignInStatus>;
  /** `text` is the manifest exactly as served (a bundle keeps it byte for byte); null for preview data. */
  fetchReleaseManifest(): Promise<{ manifest: ReleaseManifest; text: string | null; loadMode: LoadMode; source: ManifestSource }>;
  fetchOwnedProducts(accessToken: string): Promise<{ products: OwnedProduct[]; loadMode: LoadMode }>;
  startDownload(accessToken: string, release: ManifestRelease): Promise<{ downloadUrl: string }>;
}

export interface AccountClientOptions {
  settings: PageSettings;
  fetch?: FetchLike;
}

export const MANIFEST_SOURCE_HEADER = 'X-Software-Center-Manifest-Source';

function errorText(body: string, status: number): string {
  let text = body;
  try {
    const parsed: unknown = JSON.parse(body);
    if (typeof parsed === 'object' && parsed !== null) {
      const { error, message } = parsed as Record<string, unknown>;
      if (typeof error === 'string') text = error;
      else if (typeof message === 'string') text = message;
    }
  } catch {
    // Not JSON: the body itself is the error text.
  }
  return text === '' ? `Request failed with ${status}` : text;
}

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function bearer(accessToken: string): Record<string, string> {
  return { Authorization: `Bearer ${accessToken}` };
}

export function createAccountClient({ settings, fetch: send = (url, init) => fetch(url, init) }: AccountClientOptions): AccountClient {
  async function requestJson(path: string, options: RequestOptions = {}): Promise<JsonAnswer> {
    const headers = new Headers({ 'Content-Type': 'application/json' });
    // The call's own headers win, whatever their letter case.
    for (const [name, value] of Object.entries(options.headers ?? {})) headers.set(name, value);
    let response: Response;
    let text: string;
    try {
      response = await send(`${settings.apiBaseUrl}${path}`, { method: options.method ?? 'GET', headers, body: options.body });
      text = await response.text();
    } catch (error) {
      throw new NetworkError(SERVICE_UNREACHABLE, describe(error), { cause: error });
    }
    if (response.status < 200 || response.status > 299) {
      throw new ApiRequestError(errorText(text, response.status), response.status, path);
    }
    try {
      return { body: JSON.parse(text) as unknown, headers: response.headers, text };
    } catch (error) {
      throw new MalformedAnswerError(`The account service answered ${path} with something that is not JSON.`, { cause: error });
    }
  }

  const post = (path: string, record: unknown, headers?: Record<string, string>) =>
    requestJson(path, { method: 'POST', body: JSON.stringify(record), headers });

  const previewAllowedAfter = (error: unknown) => settings.allowPreviewMode && error instanceof NetworkError;

  return {
    requestJson,

    async login(email, password) {
      try {
        const { body } = await post('/auth/login', { email, password });
        return { session: body as Session, loadMode: 'api' };
      } catch (error) {
        const demo = settings.previewEmail;
        const isDemoAccount = demo !== '' && email.toLowerCase() === demo && password === settings.previewPassword;
        if (settings.allowPreviewMode && isDemoAccount) return { session: previewSession(email), loadMode: 'preview' };
        throw error;
      }
    },

    async startBrowserSignIn(email) {
      return (await post('/auth/shopify/start', { email: email.trim() })).body as BrowserSignInFlow;
    },

    async pollBrowserSignInStatus(flowId, pollToken) {
      try {
        return (await post('/auth/shopify/status', { flowId, pollToken })).body as BrowserSignInStatus;
      } catch (error) {
        if (!(error instanceof ApiRequestError)) throw error;
        if (error.status === 404) return { status: 'not_found' };
        if (error.status === 410) return { status: 'expired' };
        if (error.status === 400) return { status: 'failed', error: error.message };
        throw error;
      }
    },

    async fetchReleaseManifest() {
      try {
        markStart('manifest-request-start');
        const { body, headers, text } = await requestJson('/releases/manifest');
        markStart('manifest-response');
        // Exact and case-sensitive: "Remote" is not remote.
        const source: ManifestSource = headers.get(MANIFEST_SOURCE_HEADER) === 'remote' ? 'remote' : 'local';
        await verifyReleaseManifest(body, source, settings.manifestTrust);
        markStart('manifest-verified');
        return { manifest: body as ReleaseManifest, text, loadMode: 'api', source };
      } catch (error) {
        if (previewAllowedAfter(error)) return { manifest: previewCatalogue, text: null, loadMode: 'preview', source: 'preview' };
        throw error;
      }
    },

    async fetchOwnedProducts(accessToken) {
      if (settings.allowPreviewMode && accessToken === PREVIEW_ACCESS_TOKEN) {
        return { products: demoProducts, loadMode: 'preview' };
      }
      try {
        markStart('products-request-start');
        const { body } = await requestJson('/me/products', { headers: bearer(accessToken) });
        markStart('products-response');
        return { products: (body as { products: OwnedProduct[] }).products, loadMode: 'api' };
      } catch (error) {
        if (previewAllowedAfter(error)) return { products: demoProducts, loadMode: 'preview' };
        throw error;
      }
    },

    async startDownload(accessToken, release) {
      const { productId, platform, channel, version } = release;
      const { body } = await post('/downloads/start', { productId, platform, channel, version }, bearer(accessToken));
      return body as { downloadUrl: string };
    },
  };
}
