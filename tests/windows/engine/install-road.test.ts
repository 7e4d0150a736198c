// The road of one install on the Windows build: halvane-hub.exe under Wine, its page in
// Chromium, the stand-in services over real HTTPS (WinHTTP, the stand-in's authority in the
// prefix's store), and products installed in the prefix by their real installers.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { devservicesBuilt, startDevServices, type DevServices } from '../../e2e/support/devservices';
import { waitFor } from '../../e2e/support/processes';
import { bundleVersion, createPrefix, stopWine } from '../../e2e/support/wine';
import { startRelay, type Relay } from './relay';
import { repoRoot, startWindowsHub, trustAuthority, type WindowsHub } from './windows-hub';

describe.skipIf(!devservicesBuilt())('the road of one install on Windows', () => {
  let services: DevServices;
  let prefix: string;
  let relay: Relay;
  let hub: WindowsHub;
  const text = (css: string) => relay.page.locator(css).first().innerText({ timeout: 1000 }).catch(() => '');
  const waitForText = async (css: string, expected: string, timeout = 60_000) => {
    await expect.poll(() => text(css), { timeout, message: `"${css}" never showed "${expected}"` }).toContain(expected);
  };
  // The Hub keeps the prefix's server up, so an installer's end is its own process's end.
  const running = (program: string) =>
    readdirSync('/proc').some((pid) => {
      try {
        return /^\d+$/.test(pid) && readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes(program);
      } catch {
        return false; // ended while being read
      }
    });
  const item = (name: string) => relay.page.locator('.product-item', { hasText: name }).first();

  beforeAll(async () => {
    // WinHTTP checks the certificate against a host name: the stand-in's addresses name localhost.
    services = await startDevServices(['--public-host', 'localhost']);
    const seed = ['varnel:1.0.9', 'brevik:1.0.0'].map((want) => {
      const [id, version] = want.split(':');
      const installer = services.summary.installers.find((i) => i.productId === id && i.version === version);
      if (!installer) throw new Error(`the stand-in serves no installer for ${want}`);
      return installer.file;
    });
    prefix = createPrefix(seed);
    await trustAuthority(prefix, services.caFile);
    relay = await startRelay();
    hub = startWindowsHub(join(repoRoot, 'tests/windows/engine/install_road.jsonl'), relay.address, { prefix });
    await Promise.race([relay.connected(), hub.ended.then(() => Promise.reject(new Error('the Hub ended before its web view started')))]);
  }, 300_000);

  afterAll(async () => {
    await relay?.close();
    hub?.remove();
    if (prefix) stopWine(prefix);
    await services?.stop();
  });

  it('signs in and lists the account’s products with what is installed in the prefix', async () => {
    const page = relay.page;
    await page.locator('input[type="password"]').waitFor({ timeout: 60_000 });
    await page.locator('input[type="email"]').fill(services.summary.demoAccount.email);
    await page.locator('input[type="password"]').fill(services.summary.demoAccount.password);
    await page.getByRole('button', { name: 'Sign In With Password' }).click();
    await waitForText('.service-pill', 'Connected', 30_000);
    await waitForText('.product-list', 'Brevik', 30_000);
    expect(await text('.platform-pill')).toBe('Windows');
    const names = await page.locator('.product-item').evaluateAll((items) => items.map((i) => (i as HTMLElement).innerText.split('\n')[0]));
    expect(names).toEqual(['Varnel', 'Quillo', 'Brevik']);
    expect(await item('Varnel').innerText()).toMatch(/1\.0\.9/);
  });

  it('updates Varnel: downloaded over WinHTTP, verified, started elevated, and the library follows', async () => {
    await item('Varnel').click();
    await relay.page.locator('.action-row > button', { hasText: /^Update$/ }).click();
    await waitForText('.status-line', 'Installer launched. Hub will refresh when you return.', 90_000);
    await waitFor('Varnel 1.0.13 in the prefix', () => (bundleVersion(prefix, 'Varnel.vst3') === '1.0.13' ? true : undefined), 120_000);
    await waitFor('the installer to end', () => (running('Varnel_v1.0.13_setup.exe') ? undefined : true), 120_000);
    await expect.poll(() => item('Varnel').innerText(), { timeout: 30_000 }).toContain('Installed 1.0.13');
  });

  it('raised no error in the page, and the Hub ends cleanly', async () => {
    expect(relay.errors).toEqual([]);
    await relay.step({ step: 'window', message: 'close' });
    expect(await hub.ended).toBe(0);
    expect(await hub.check()).toBe('');
  });
});
