// The stand-in account service, download host and update endpoint for one test run. The state
// folder is fresh (no flows, quotas or request log of earlier runs) but carries the keys and
// certificates the page and host of this build were made with, and the built installers.
import { cpSync, existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { hubEngine } from './hub-session';
import { repoRoot, start, tempDir, waitFor, type Started } from './processes';

export const sharedState = process.env.HALVANE_STATE_DIR ?? join(repoRoot, '.devservices');
const binary = join(repoRoot, 'build/devservices/halvane-devservices');

export interface DevServices {
  stateDir: string;
  apiUrl: string;
  httpsUrl: string;
  caFile: string;
  summary: Summary;
  process: Started;
  admin: (method: string, path: string, body?: unknown) => Promise<unknown>;
  stop: () => Promise<void>;
}

export interface Summary {
  apiUrl: string;
  httpsUrl: string;
  demoAccount: { email: string; password: string };
  accounts: Array<{ email: string; password: string; role: string }>;
  installers: Array<{ productId: string; version: string; file: string; url: string; sha256: string; path: string }>;
}

export function devservicesBuilt(): boolean {
  return existsSync(binary) && existsSync(join(sharedState, 'manifest-public.pem'));
}

export async function startDevServices(extraArgs: string[] = []): Promise<DevServices> {
  const stateDir = tempDir('devservices');
  for (const entry of readdirSync(sharedState)) {
    if (entry.endsWith('.pem') || entry.endsWith('.pub') || entry === 'installers') {
      cpSync(join(sharedState, entry), join(stateDir, entry), { recursive: true });
    }
  }
  // WinHTTP checks the certificate against a host name, and Wine's matches no address names.
  const engineArgs = hubEngine === 'windows' && !extraArgs.includes('--public-host') ? ['--public-host', 'localhost'] : [];
  const process = start(binary, ['--state-dir', stateDir, ...engineArgs, ...extraArgs]);
  await waitFor('the stand-in services', () => (/^ready$/m.test(process.output()) ? true : undefined), 180_000);
  const summary = JSON.parse(readFileSync(join(stateDir, 'devservices.json'), 'utf8')) as Summary;
  const admin = async (method: string, path: string, body?: unknown) => {
    const answer = await fetch(`${summary.apiUrl}/__admin${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await answer.text();
    if (!answer.ok) throw new Error(`admin ${method} ${path}: ${answer.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  return {
    stateDir,
    apiUrl: summary.apiUrl,
    httpsUrl: summary.httpsUrl,
    caFile: join(stateDir, 'ca.pem'),
    summary,
    process,
    admin,
    stop: () => process.stop(),
  };
}
