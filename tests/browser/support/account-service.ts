// The account service as the page in plain Chromium meets it: the preview build points at an
// address the browser never reaches, and these routes answer in its place.
import type { BrowserContext, Request, Route } from 'playwright-core';

export const ACCOUNT_SERVICE = 'http://127.0.0.1:9';

export type Answer = (request: Request) => { status?: number; body: unknown; headers?: Record<string, string> };

export interface AccountService {
  /** Requests in arrival order, as "METHOD /path". */
  requests: { line: string; body: unknown }[];
}

export async function answerAccountService(context: BrowserContext, answers: Record<string, Answer>): Promise<AccountService> {
  const service: AccountService = { requests: [] };
  await context.route(`${ACCOUNT_SERVICE}/**`, async (route: Route) => {
    const request = route.request();
    const line = `${request.method()} ${new URL(request.url()).pathname}`;
    service.requests.push({ line, body: request.postDataJSON() as unknown });
    const answer = answers[line];
    if (!answer) return route.abort('connectionrefused');
    const { status = 200, body, headers = {} } = answer(request);
    // The page's origin is not the service's: the service allows it, as the real one does.
    const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Expose-Headers': '*' };
    return route.fulfill({ status, contentType: 'application/json', headers: { ...cors, ...headers }, body: JSON.stringify(body) });
  });
  return service;
}
