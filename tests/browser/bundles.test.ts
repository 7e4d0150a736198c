// The offline bundle screens of the built page in Debian's Chromium, with a stand-in for the
// Hub's bridge: installing from a folder reached from the sign-in screen, and the export
// panel in a library the account service loaded. Each is drawn and checked with axe.
import { sign } from 'node:crypto';
import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { canonicalJson } from '../../ui/logic/canonical-json';
import type { ManifestRelease, ReleaseManifest } from '../../ui/logic/manifest';
import { previewCatalogue } from '../../ui/logic/preview';
import { answerAccountService } from './support/account-service';
import { screenshot, seriousViolations } from './support/page-checks';
import { launchChromium, previewManifestKeyFile, servePreviewPage, type Browser, type PageServer } from './support/preview-page';

let server: PageServer;
let browser: Browser;
let page: Page;

const [varnel, quillo] = previewCatalogue.releases as [ManifestRelease, ManifestRelease];
const macBrevik: ManifestRelease = { ...varnel, productId: 'brevik', version: '1.0.2', platform: 'macos-universal' };

/** Signed with this run's key, which the built page trusts. */
function signedManifest(): ReleaseManifest {
  const body = { ...previewCatalogue, releases: [varnel, quillo, macBrevik] };
  const value = sign('sha256', Buffer.from(canonicalJson(body)), readFileSync(previewManifestKeyFile, 'utf8')).toString('base64');
  return { ...body, signature: { algorithm: 'RSASSA-PKCS1-v1_5-SHA256', keyId: 'production', value } };
}

function bundled(release: ManifestRelease, problem: string | null = null) {
  const { productId, version, channel, platform, sha256, sizeBytes } = release;
  return { productId, version, channel, platform, file: `installers/${productId}.exe`, sha256, sizeBytes, problem };
}

beforeAll(async () => {
  server = await servePreviewPage();
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

afterEach(async () => {
  await browser.context.unrouteAll({ behavior: 'ignoreErrors' });
  for (const open of browser.context.pages()) await open.close();
});

/** A fresh page whose Hub bridge answers a folder dialog with a bundle and holds any download or copy. */
async function openInHub(bundle: unknown, stored: Record<string, string> = {}): Promise<void> {
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1120, height: 720 });
  await page.addInitScript((bundle) => {
    let channels = 0;
    (window as unknown as Record<string, unknown>).__HALVANE_HUB__ = {
      registerChannel: () => ++channels,
      unregisterChannel: () => undefined,
      invoke: (name: string, args: Record<string, unknown>) => {
        const answers: Record<string, unknown> = {
          get_platform: 'windows-x64',
          get_app_version: '0.1.9',
          choose_folder: { rid: 40, path: 'E:\\Halvane installers' },
          read_bundle: bundle,
          running_plugin_hosts: [],
          new_download_handle: 1,
        };
        if (name === 'scan_installed_products') {
          const products = args.products as { id: string }[];
          return Promise.resolve(products.map((product) => (product.id === 'varnel' ? { productId: 'varnel', installed: true, version: '1.0.9', problems: [] } : { productId: product.id, installed: false, problems: [] })));
        }
        if (name === 'download_installer' || name === 'copy_bundle_installer') return new Promise(() => undefined);
        return Promise.resolve(answers[name] ?? null);
      },
    };
  }, bundle);
  await page.goto(`${server.url}third-party-licenses.txt`);
  await page.evaluate((stored) => {
    localStorage.clear();
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  }, stored);
  await page.goto(server.url);
  await page.evaluate(() => document.fonts.ready);
}

describe('offline bundles at 1120 x 720', () => {
  it('installs from a folder from the sign-in screen, with each product and its problems', async () => {
    await openInHub({ created: '2026-06-12T12:00:00Z', manifest: signedManifest(), releases: [bundled(varnel), bundled(quillo), bundled(macBrevik)] });
    expect(await page.locator('.offline-hint').textContent()).toBe('No internet on this computer? Install from a folder');
    expect(await seriousViolations(page)).toEqual([]);
    await page.getByRole('button', { name: 'Install from a folder' }).click();
    await page.locator('.bundle-made').waitFor();
    // The signed manifest's date; the index's `created` (12 June) is signed by no one.
    expect(await page.locator('.bundle-made').textContent()).toBe('From a bundle made 22 May 2026');
    const items = await page.locator('.bundle-item').evaluateAll((all) =>
      all.map((item) => [item.querySelector('strong')?.textContent, item.querySelector('.primary-button')?.textContent ?? null]),
    );
    expect(items).toEqual([
      ['Varnel', 'Update'],
      ['Quillo', 'Install'],
      ['Brevik', null],
    ]);
    await screenshot(page, 'install-from-folder');
    expect(await seriousViolations(page)).toEqual([]);
  });

  it('warns of a bundle older than a release list this Hub has already verified', async () => {
    await openInHub(
      { created: '2026-06-12T12:00:00Z', manifest: signedManifest(), releases: [bundled(varnel), bundled(quillo)] },
      { 'hv-newest-manifest-generated-at': '2026-09-03T08:00:00Z' },
    );
    await page.getByRole('button', { name: 'Install from a folder' }).click();
    await page.locator('.bundle-older').waitFor();
    expect(await page.locator('.bundle-older').textContent()).toBe(
      "This bundle's release list is older than one this Hub has already seen (3 September 2026). A newer version may exist.",
    );
    await screenshot(page, 'install-from-older-folder');
    expect(await seriousViolations(page)).toEqual([]);
  });

  it('refuses a bundle whose manifest was changed, with the signature text', async () => {
    await openInHub({ created: '2026-06-12T12:00:00Z', manifest: { ...signedManifest(), generatedAt: 'changed' }, releases: [bundled(varnel)] });
    await page.getByRole('button', { name: 'Install from a folder' }).click();
    await expect.poll(() => page.locator('.content-alert').textContent()).toBe('This folder cannot be installed fromrelease manifest signature verification failed');
    expect(await seriousViolations(page)).toEqual([]);
  });

  it('saves installers for another computer from a library the account service loaded', async () => {
    const manifest = signedManifest();
    const session = { accessToken: 'tok-service', email: 'ada@example.test', displayName: 'Ada' };
    await answerAccountService(browser.context, {
      'POST /auth/shopify/start': () => ({
        body: { authorizeUrl: `${server.url}third-party-licenses.txt`, flowId: 'f3', pollToken: 'p3', expiresAt: new Date(Date.now() + 60_000).toISOString() },
      }),
      'POST /auth/shopify/status': () => ({ body: { status: 'authenticated', session } }),
      'GET /releases/manifest': () => ({ body: manifest, headers: { 'X-Software-Center-Manifest-Source': 'remote' } }),
      'GET /me/products': () => ({ body: { products: manifest.products.slice(0, 3).map((product) => ({ ...product, ownedSince: '2026-04-05' })) } }),
      'POST /downloads/start': () => ({ body: { downloadUrl: 'https://127.0.0.1:8443/x' } }),
    });
    await openInHub(null);
    await page.locator('input[type=email]').fill('ada@example.test');
    await page.locator('input[type=email]').press('Enter');
    await page.getByRole('button', { name: 'Save installers for another computer…' }).click();
    const boxes = page.getByRole('checkbox');
    await expect.poll(() => boxes.count()).toBe(2);
    expect(await seriousViolations(page)).toEqual([]);
    await page.getByRole('button', { name: 'Choose folder and save' }).click();
    await page.getByRole('button', { name: 'Cancel' }).waitFor();
    expect(await page.locator('.bundle-running').textContent()).toBe('Downloading Varnel 1.0.13 into E:\\Halvane installers');
    await screenshot(page, 'save-installers');
    expect(await seriousViolations(page)).toEqual([]);
  });
});
