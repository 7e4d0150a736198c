// The road of one install on the Windows build: halvane-hub.exe under Wine, its page in
// Chromium, the stand-in services over real HTTPS (WinHTTP, the stand-in's authority in the
// prefix's store), and products installed in the prefix by their real installers.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { devservicesBuilt } from '../../e2e/support/devservices';
import { startJourney, type Journey } from './journey';

describe.skipIf(!devservicesBuilt())('the road of one install on Windows', () => {
  let journey: Journey;

  beforeAll(async () => {
    journey = await startJourney('install_road.jsonl', ['varnel:1.0.9', 'brevik:1.0.0']);
  }, 300_000);

  afterAll(async () => {
    await journey?.stop();
  });

  it('signs in and lists the account’s products with what is installed in the prefix', async () => {
    const { relay, row, text, waitForText } = journey;
    await journey.signIn();
    await waitForText('.product-list', 'Brevik', 30_000);
    expect(await text('.platform-pill')).toBe('Windows');
    const names = await relay.page.locator('.product-item').evaluateAll((items) => items.map((i) => (i as HTMLElement).innerText.split('\n')[0]));
    expect(names).toEqual(['Varnel', 'Quillo', 'Brevik']);
    expect(await row('Varnel').innerText()).toMatch(/1\.0\.9/);
    await relay.screenshot('library');
  });

  it('updates Varnel: downloaded over WinHTTP, verified, started elevated, and the library follows', async () => {
    const { relay, row, waitForText } = journey;
    await row('Varnel').click();
    await relay.page.locator('.action-row > button', { hasText: /^Update$/ }).click();
    await waitForText('.status-line', 'Installer launched. Hub will refresh when you return.', 90_000);
    await journey.waitForInstalled('Varnel.vst3', '1.0.13', 'Varnel_v1.0.13_setup.exe');
    await expect.poll(() => row('Varnel').innerText(), { timeout: 60_000 }).toContain('Installed 1.0.13');
  });

  it('raised no error in the page, and the Hub ends cleanly', async () => {
    await journey.finish();
  });
});
