// WebView2's browser process going away under the Windows Hub: here Chromium's main process,
// killed, as a crash or the task manager would end it.
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startRelay, type Relay } from './relay';
import { repoRoot, startWindowsHub, type WindowsHub } from './windows-hub';

describe('the Windows Hub when its browser process exits', () => {
  let relay: Relay;
  let hub: WindowsHub;

  beforeAll(async () => {
    relay = await startRelay();
    hub = startWindowsHub(join(repoRoot, 'tests/windows/engine/browser_exit.jsonl'), relay.address);
    await Promise.race([relay.connected(), hub.ended.then(() => Promise.reject(new Error('the Hub ended before its web view started')))]);
    await relay.page.locator('.auth-panel').waitFor({ timeout: 60_000 });
  });

  afterAll(async () => {
    await relay?.close();
    hub?.remove();
  });

  it('hears ProcessFailed, starts its web view once more and, with no browser to be had, ends saying why', async () => {
    relay.killBrowser();
    // Bounded, so that a Hub that never ends shows what it last did.
    let bound: NodeJS.Timeout | undefined;
    const status = await Promise.race([hub.ended, new Promise((done) => (bound = setTimeout(() => done('still running'), 90_000)))]);
    clearTimeout(bound);
    expect(status, JSON.stringify(hub.lines().slice(-10))).toBe(101);
    expect(await hub.check()).toBe('');
  });
});
