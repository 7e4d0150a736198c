// Test-only stand-in for the web view's fetch: routes by method and path, records every
// request, and can refuse to answer like an unreachable service.
import type { FetchLike } from '../account-client';

export interface RecordedRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
}

export type Route = (request: RecordedRequest) => Response | Promise<Response>;

export const BASE_URL = 'https://accounts.test';

export function json(body: unknown, status = 200, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json', ...headers } });
}

/** What fetch itself throws when no answer arrives. */
export function unreachable(): never {
  throw new TypeError('Failed to fetch');
}

export class FakeFetch {
  readonly requests: RecordedRequest[] = [];
  private readonly routes = new Map<string, Route>();

  on(method: string, path: string, route: Route): this {
    this.routes.set(`${method} ${path}`, route);
    return this;
  }

  /** Every request that reaches no route fails like an unreachable service. */
  readonly fetch: FetchLike = async (url, init) => {
    const path = url.startsWith(BASE_URL) ? url.slice(BASE_URL.length) : url;
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, name) => (headers[name] = value));
    const body: unknown = typeof init.body === 'string' ? JSON.parse(init.body) : undefined;
    const request = { method: init.method ?? 'GET', path, headers, body };
    this.requests.push(request);
    const route = this.routes.get(`${request.method} ${path}`);
    if (!route) unreachable();
    return route(request);
  };

  paths(): string[] {
    return this.requests.map((request) => `${request.method} ${request.path}`);
  }
}
