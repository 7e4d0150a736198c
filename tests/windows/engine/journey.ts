// What each Windows journey sets up: the stand-in services, a prefix with products installed
// by their real installers and the stand-in's authority trusted, the relay's Chromium, and the
// Windows Hub under Wine against them; and the page's text as a user reads it.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';
import { startDevServices, type DevServices } from '../../e2e/support/devservices';
import { tempDir, waitFor } from '../../e2e/support/processes';
import { bundleVersion, createPrefix, stopWine } from '../../e2e/support/wine';
import { startRelay, type Relay } from './relay';
import { repoRoot, startWindowsHub, trustAuthority, type WindowsHub } from './windows-hub';

export interface Journey {
  services: DevServices;
  prefix: string;
  relay: Relay;
  hub: WindowsHub;
  /** innerText of the first match, "" when absent. */
  text(css: string): Promise<string>;
  waitForText(css: string, expected: string, timeout?: number): Promise<void>;
  /** The library's row of a product. */
  row(name: string): ReturnType<Relay['page']['locator']>;
  signIn(): Promise<void>;
  /** Waits until the prefix holds that version of the bundle and its installer has ended. */
  waitForInstalled(bundle: string, version: string, installer: string): Promise<void>;
  /** Where the Windows Hub saves installers: the prefix user's Downloads, which Wine links to a home of the test's. */
  downloads: string;
  /** Closes the window, then checks the Hub's exit and its transcript. */
  finish(): Promise<void>;
  stop(): Promise<void>;
}

// The Hub keeps the prefix's server up, so an installer's end is its own process's end.
function running(program: string): boolean {
  return readdirSync('/proc').some((pid) => {
    try {
      return /^\d+$/.test(pid) && readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes(program);
    } catch {
      return false; // ended while being read
    }
  });
}

export async function startJourney(scenario: string, seed: string[]): Promise<Journey> {
  // WinHTTP checks the certificate against a host name: the stand-in's addresses name localhost.
  const services = await startDevServices(['--public-host', 'localhost']);
  const files = seed.map((want) => {
    const [id, version] = want.split(':');
    const installer = services.summary.installers.find((i) => i.productId === id && i.version === version);
    if (!installer) throw new Error(`the stand-in serves no installer for ${want}`);
    return installer.file;
  });
  const home = tempDir('hub-windows-home');
  const prefix = createPrefix(files, home);
  await trustAuthority(prefix, services.caFile);
  const relay = await startRelay();
  const hub = startWindowsHub(join(repoRoot, 'tests/windows/engine', scenario), relay.address, { prefix });
  await Promise.race([relay.connected(), hub.ended.then(() => Promise.reject(new Error('the Hub ended before its web view started')))]);

  const text = (css: string) =>
    relay.page
      .locator(css)
      .first()
      .innerText({ timeout: 1000 })
      .catch(() => '');
  // Usable from hooks too, where expect.poll is not.
  const waitForText = async (css: string, expected: string, timeout = 60_000) => {
    let last = '';
    try {
      await waitFor(`"${css}" to show "${expected}"`, async () => ((last = await text(css)).includes(expected) ? true : undefined), timeout);
    } catch {
      throw new Error(`"${css}" never showed "${expected}"; last seen: "${last}"`);
    }
  };
  return {
    services,
    prefix,
    relay,
    hub,
    text,
    waitForText,
    row: (name) => relay.page.locator('.product-item', { hasText: name }).first(),
    signIn: async () => {
      const page = relay.page;
      await page.locator('input[type="password"]').waitFor({ timeout: 60_000 });
      await page.locator('input[type="email"]').fill(services.summary.demoAccount.email);
      await page.locator('input[type="password"]').fill(services.summary.demoAccount.password);
      await page.getByRole('button', { name: 'Sign In With Password' }).click();
      await waitForText('.service-pill', 'Connected', 30_000);
    },
    waitForInstalled: async (bundle, version, installer) => {
      const installed = () => {
        try {
          return bundleVersion(prefix, bundle);
        } catch {
          return undefined; // written but not yet whole
        }
      };
      await waitFor(`${bundle} ${version} in the prefix`, () => (installed() === version ? true : undefined), 120_000);
      await waitFor(`${installer} to end`, () => (running(installer) ? undefined : true), 120_000);
    },
    downloads: join(home, 'Halvane/Hub'),
    finish: async () => {
      expect(relay.errors).toEqual([]);
      await relay.step({ step: 'window', message: 'close' });
      expect(await hub.ended).toBe(0);
      expect(await hub.check()).toBe('');
    },
    stop: async () => {
      await relay.close();
      hub.remove();
      stopWine(prefix);
      await services.stop();
    },
  };
}
