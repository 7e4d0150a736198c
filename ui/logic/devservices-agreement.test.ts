// The page against the local stand-in services (build/devservices/halvane-devservices):
// their signed manifest verifies under the page's own rules, and the preview catalogue's
// digests are those of the installers the stand-in download host serves.
import { spawn, type ChildProcess } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { get } from 'node:https';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createAccountClient } from './account-client';
import { PREVIEW_DOWNLOAD_BASE, PREVIEW_INSTALLER_SHA256, previewCatalogue } from './preview';
import { readPageSettings } from './settings';
import { makeKeyPair } from './testing/keys';

// HALVANE_DEVSERVICES names another build of the stand-in.
const BINARY = resolve(process.env.HALVANE_DEVSERVICES ?? 'build/devservices/halvane-devservices');
const FIXTURES = resolve('devservices/fixtures');
const built = existsSync(BINARY);

interface Summary {
  apiUrl: string;
  httpsUrl: string;
  caCertificate: string;
  manifestPublicKey: string;
  manifestKeyId: string;
}

function download(url: string, ca: string): Promise<Buffer> {
  return new Promise((done, fail) => {
    get(url, { ca }, (response) => {
      const chunks: Buffer[] = [];
      response.on('data', (chunk: Buffer) => chunks.push(chunk));
      response.on('end', () =>
        response.statusCode === 200 ? done(Buffer.concat(chunks)) : fail(new Error(`${url} answered ${response.statusCode}`)),
      );
    }).on('error', fail);
  });
}

describe.skipIf(!built)('agreement with the stand-in services (skipped until build/devservices/halvane-devservices is built)', () => {
  let services: ChildProcess | undefined;
  let stateDir = '';
  let summary: Summary;

  beforeAll(async () => {
    stateDir = mkdtempSync(join(tmpdir(), 'hv-devservices-'));
    const child = spawn(BINARY, ['--state-dir', stateDir, '--fixtures', FIXTURES, '--api-port', '0', '--https-port', '0'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    services = child;
    let errors = '';
    child.stderr.on('data', (chunk: Buffer) => (errors += chunk.toString()));
    await new Promise<void>((ready, fail) => {
      let seen = '';
      child.stdout.on('data', (chunk: Buffer) => {
        seen += chunk.toString();
        if (seen.split('\n').includes('ready')) ready();
      });
      child.on('exit', (code) => fail(new Error(`halvane-devservices ended with ${code}: ${errors}`)));
    });
    summary = JSON.parse(readFileSync(join(stateDir, 'devservices.json'), 'utf8')) as Summary;
  }, 180_000);

  afterAll(() => {
    if (services?.pid !== undefined && services.exitCode === null) process.kill(services.pid, 'SIGTERM');
    rmSync(stateDir, { recursive: true, force: true });
  });

  it('serves a remote manifest that the page verifies with the stand-in key', async () => {
    const pem = readFileSync(summary.manifestPublicKey, 'utf8');
    const settings = (keyPem: string) =>
      readPageSettings({
        PROD: true,
        SOFTWARE_CENTER_API_URL: summary.apiUrl,
        SOFTWARE_CENTER_MANIFEST_KEY_ID: summary.manifestKeyId,
        SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: keyPem,
      });
    const loaded = await createAccountClient({ settings: settings(pem) }).fetchReleaseManifest();
    expect(loaded.source).toBe('remote');
    expect(loaded.manifest.releases.length).toBeGreaterThan(0);

    // A different key must refuse the same answer, or the check above proved nothing.
    const otherPem = (await makeKeyPair(2048)).pem;
    await expect(createAccountClient({ settings: settings(otherPem) }).fetchReleaseManifest()).rejects.toThrow(
      'release manifest signature verification failed',
    );
  });

  it('serves the preview catalogue installers with the digests the page carries', async () => {
    const ca = readFileSync(summary.caCertificate, 'utf8');
    const served: Record<string, string> = {};
    for (const release of previewCatalogue.releases) {
      expect(release.url.startsWith(PREVIEW_DOWNLOAD_BASE)).toBe(true);
      const bytes = await download(`${summary.httpsUrl}${new URL(release.url).pathname}`, ca);
      served[release.productId] = createHash('sha256').update(bytes).digest('hex');
    }
    // On a mismatch this prints the served values, as PREVIEW_INSTALLER_SHA256 should hold them.
    expect(served).toEqual(PREVIEW_INSTALLER_SHA256);
  });
});
