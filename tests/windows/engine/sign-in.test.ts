// The Windows Hub's real page in Chromium: halvane-hub.exe under Wine serves it through
// WebResourceRequested and talks to it through chrome.webview, with the double's engine mode
// in between. The first screen a Windows user sees, drawn from what the host answered.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startRelay, type Relay } from './relay';
import { repoRoot, startWindowsHub, type WindowsHub } from './windows-hub';

const version = (JSON.parse(readFileSync(join(repoRoot, 'package.json'), 'utf8')) as { version: string }).version;

describe('the Windows Hub in a real Chromium', () => {
  let relay: Relay;
  let hub: WindowsHub;

  beforeAll(async () => {
    relay = await startRelay();
    hub = startWindowsHub(join(repoRoot, 'tests/windows/engine/sign_in.jsonl'), relay.address);
    await Promise.race([relay.connected(), hub.ended.then(() => Promise.reject(new Error('the Hub ended before its web view started')))]);
  });

  afterAll(async () => {
    await relay?.close();
    hub?.remove();
  });

  it('shows the sign-in screen with the version the host answered through the bridge', async () => {
    const page = relay.page;
    await page.locator('.auth-panel').waitFor({ timeout: 60_000 });
    await expect.poll(() => page.locator('.hub-version').textContent(), { timeout: 30_000 }).toBe(`Hub v${version}`);
    expect(await page.getByRole('button', { name: 'Sign In With Browser' }).isVisible()).toBe(true);
    await relay.screenshot('sign-in');
    expect(page.url()).toBe('http://halvane-hub.localhost/index.html');
    // WebCrypto checks the release manifest's signature: only a secure context has it.
    expect(await page.evaluate(() => window.isSecureContext && typeof crypto.subtle?.verify === 'function')).toBe(true);
    // The page lays out at the size the Hub gave its web view, not the browser's own.
    const size = await page.evaluate(() => [window.innerWidth, window.innerHeight]);
    const bounds = hub.lines().filter((line) => line.call === 'put_Bounds').at(-1)?.rect as number[] | undefined;
    expect(bounds).toBeDefined();
    expect(size).toEqual([bounds![2] - bounds![0], bounds![3] - bounds![1]]);
  });

  it('gives the page its focus back when the window is activated again, so it can refresh on return', async () => {
    const page = relay.page;
    await page.evaluate(() => {
      const counted = window as unknown as { focusEvents: number };
      counted.focusEvents = 0;
      window.addEventListener('focus', () => (counted.focusEvents += 1));
    });
    await relay.step({ step: 'window', message: 'deactivate' });
    await expect.poll(() => page.evaluate(() => document.hasFocus()), { timeout: 15_000 }).toBe(false);
    await relay.step({ step: 'window', message: 'activate' });
    await expect.poll(() => page.evaluate(() => (window as unknown as { focusEvents: number }).focusEvents), { timeout: 15_000 }).toBe(1);
    expect(await page.evaluate(() => document.hasFocus())).toBe(true);
  });

  it('loads the page again where it was when its renderer crashes', async () => {
    const page = relay.page;
    await page.evaluate(() => history.replaceState(null, '', '/index.html?view=crashed'));
    relay.crashRenderer();
    await expect.poll(() => hub.lines().some((line) => line.event === 'ProcessFailed' && line.kind === 'render_process_exited'), { timeout: 30_000 }).toBe(true);
    const shown = () => relay.evaluate<string>(`document.querySelector('.hub-version')?.textContent ?? ''`);
    await expect.poll(shown, { timeout: 60_000 }).toBe(`Hub v${version}`);
    expect(await relay.evaluate<string>('location.href')).toBe('http://halvane-hub.localhost/index.html?view=crashed');
    expect(hub.lines().filter((line) => line.call === 'Navigate').map((line) => line.uri)).toEqual([
      'http://halvane-hub.localhost/index.html',
      'http://halvane-hub.localhost/index.html?view=crashed',
    ]);
  });

  it('raised no error in the page, and the Hub ends cleanly when its window closes', async () => {
    expect(relay.errors).toEqual([]);
    await relay.step({ step: 'window', message: 'close' });
    expect(await hub.ended).toBe(0);
    expect(await hub.check()).toBe('');
  });
});
