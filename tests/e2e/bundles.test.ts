// Offline bundles in the Hub's real window: Varnel and Quillo saved from the stand-in account
// into a folder, then installed from that folder by a Hub that is not signed in and runs in a
// network namespace without any network, with real installers run by Wine. A changed installer
// and a changed manifest are each refused with nothing launched.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, type WebDriver } from 'selenium-webdriver';
import { devservicesBuilt, startDevServices, type DevServices } from './support/devservices';
import { hubProfile, pageText, signInWithPassword, waitForText, type HubProfile } from './support/hub-profile';
import { hubEngine, hubPath, pageUrl, startHubSession, type HubSession } from './support/hub-session';
import { hubProcesses, startXvfb, tempDir, type Started } from './support/processes';
import { bundleVersion, createPrefix, stopWine, waitForWine, wineAvailable } from './support/wine';

// A network namespace of its own needs root (or a user namespace, which this machine's runs do not use).
const ready = devservicesBuilt() && wineAvailable() && existsSync('/usr/bin/unshare') && process.getuid?.() === 0;

interface BundleIndex {
  format: number;
  created: string;
  releases: { productId: string; version: string; channel: string; platform: string; file: string }[];
}

describe.skipIf(!ready)('offline bundles', () => {
  let xvfb: Started;
  let display: string;
  let services: DevServices;
  let prefix: string;
  let folder: string;
  let hub: HubSession | undefined;
  let offline: HubProfile;

  const index = () => JSON.parse(readFileSync(join(folder, 'halvane-bundle.json'), 'utf8')) as BundleIndex;
  const fileOf = (productId: string) => join(folder, index().releases.find((release) => release.productId === productId)!.file);
  const bundleButton = (name: string, label: string) =>
    hub!.driver.findElement(By.xpath(`//li[contains(@class,"bundle-item")][.//strong[normalize-space()="${name}"]]//button[normalize-space()="${label}"]`));
  const itemText = (driver: WebDriver, name: string) =>
    driver.executeScript<string>(
      `return [...document.querySelectorAll('.bundle-item')].map((e) => e.innerText).find((t) => t.startsWith(arguments[0])) ?? ''`,
      name,
    );
  /** Installers the offline Hub copied to start, or parts of them: none while nothing may run. */
  const copies = () => (existsSync(offline.downloads) ? readdirSync(offline.downloads) : []);

  beforeAll(async () => {
    const x = await startXvfb();
    xvfb = x.server;
    display = x.display;
    services = await startDevServices();
    const varnel = services.summary.installers.find((i) => i.productId === 'varnel' && i.version === '1.0.9');
    if (!varnel) throw new Error('the stand-in serves no Varnel 1.0.9');
    prefix = createPrefix([varnel.file]);
    folder = tempDir('bundle');
  }, 300_000);

  afterAll(async () => {
    await hub?.quit();
    if (prefix) stopWine(prefix);
    await services?.stop();
    await xvfb?.stop();
  });

  it('saves Varnel and Quillo into a folder, with the release manifest exactly as the account service served it', async () => {
    const online = hubProfile({ display, prefix, services, extra: { HALVANE_HUB_TEST_CHOOSE_FOLDER: folder } });
    hub = await startHubSession(online.env);
    const driver = hub.driver;
    await driver.get(pageUrl);
    await signInWithPassword(driver, services.summary.demoAccount, 'Varnel');
    await driver.findElement(By.xpath('//button[normalize-space()="Save installers for another computer…"]')).click();
    await waitForText(driver, '.export-choices', 'Varnel');
    // Only Varnel and Quillo stay ticked, whatever else the account may save.
    for (const choice of await driver.findElements(By.css('.export-choice'))) {
      const name = await driver.executeScript<string>('return arguments[0].querySelector("strong").innerText', choice);
      const box = await choice.findElement(By.css('input'));
      if ((await box.isSelected()) !== ['Varnel', 'Quillo'].includes(name)) await box.click();
    }
    await driver.findElement(By.xpath('//button[normalize-space()="Choose folder and save"]')).click();
    await waitForText(driver, '.bundle-panel .inline-status', `Saved 2 installers to ${hubPath(folder)}.`, 120_000);
    await hub.quit();
    hub = undefined;

    expect(index().releases.map(({ productId, version, channel, platform }) => [productId, version, channel, platform])).toEqual([
      ['varnel', '1.0.13', 'stable', 'windows-x64'],
      ['quillo', '1.0.1', 'stable', 'windows-x64'],
    ]);
    const served = await (await fetch(`${services.apiUrl}/releases/manifest`)).text();
    expect(readFileSync(join(folder, 'release-manifest.json'), 'utf8')).toBe(served);
    expect(readdirSync(join(folder, 'installers')).sort()).toEqual(index().releases.map((release) => release.file.replace('installers/', '')).sort());
  });

  it('opens the folder in a Hub that is not signed in and has no network', async () => {
    await services.admin('DELETE', '/requests');
    offline = hubProfile({ display, prefix, extra: { HALVANE_HUB_TEST_CHOOSE_FOLDER: folder } });
    // On Windows the page's requests are its browser's, beside the Hub: the namespace is the
    // Linux Hub's own, and the stand-in's request log is what shows the road stayed offline.
    hub = await startHubSession(offline.env, [], undefined, hubEngine === 'windows' ? 'host' : 'none');
    const driver = hub.driver;
    await driver.get(pageUrl);
    await waitForText(driver, '.offline-hint', 'No internet on this computer? Install from a folder', 30000);
    // The Hub's only network is its own loopback.
    const pids = hubEngine === 'windows' ? [] : hubProcesses(offline.home);
    expect(pids.length > 0 || hubEngine === 'windows').toBe(true);
    for (const pid of pids) {
      const links = readFileSync(`/proc/${pid}/net/dev`, 'utf8').split('\n').slice(2).filter(Boolean).map((line) => line.trim().split(':')[0]);
      expect(links).toEqual(['lo']);
    }
    await driver.findElement(By.xpath('//button[normalize-space()="Install from a folder"]')).click();
    await waitForText(driver, '.bundle-made', 'From a bundle made ');
    expect(await itemText(driver, 'Varnel')).toContain('Installed: 1.0.9 · In the bundle: 1.0.13');
    expect(await itemText(driver, 'Quillo')).toContain('Installed: No · In the bundle: 1.0.1');
    await hub!.windows?.relay.screenshot('bundle');
  });

  it('refuses a changed installer with the checksum text, launching nothing', async () => {
    const file = fileOf('varnel');
    const original = readFileSync(file);
    const changed = Buffer.from(original);
    changed[changed.length - 1] ^= 0xff;
    writeFileSync(file, changed);
    try {
      await bundleButton('Varnel', 'Update').click();
      await waitForText(hub!.driver, '.bundle-item .inline-failure', 'Checksum verification failed');
      expect(await pageText(hub!.driver, '.bundle-item .inline-failure')).toContain('did not match the trusted release manifest and was not launched');
    } finally {
      writeFileSync(file, original);
    }
    expect([copies(), bundleVersion(prefix, 'Varnel.vst3')]).toEqual([[], '1.0.9']);
  });

  it('refuses a changed manifest with the signature text, launching nothing', async () => {
    const file = join(folder, 'release-manifest.json');
    const original = readFileSync(file, 'utf8');
    writeFileSync(file, JSON.stringify({ ...JSON.parse(original), generatedAt: '2030-01-01T00:00:00.000Z' }));
    try {
      await hub!.driver.findElement(By.xpath('//button[normalize-space()="Other folder…"]')).click();
      await waitForText(hub!.driver, '.content-alert', 'release manifest signature verification failed');
      expect(await hub!.driver.findElements(By.css('.bundle-item'))).toHaveLength(0);
    } finally {
      writeFileSync(file, original);
    }
    expect([copies(), bundleVersion(prefix, 'Varnel.vst3'), bundleVersion(prefix, 'Quillo.vst3')]).toEqual([[], '1.0.9', undefined]);
  });

  it('installs Varnel and Quillo from the folder through Wine, and the scan finds both', async () => {
    const driver = hub!.driver;
    await driver.findElement(By.xpath('//button[normalize-space()="Other folder…"]')).click();
    await waitForText(driver, '.bundle-list', 'Varnel');
    await bundleButton('Varnel', 'Update').click();
    await waitForText(driver, '.bundle-status', 'Installed Varnel 1.0.13', 120_000);
    await bundleButton('Quillo', 'Install').click();
    await waitForText(driver, '.bundle-status', 'Installed Quillo 1.0.1', 120_000);
    await waitForWine(prefix);
    expect(await itemText(driver, 'Varnel')).toContain('Installed: 1.0.13 · In the bundle: 1.0.13');
    expect(await itemText(driver, 'Quillo')).toContain('Installed: 1.0.1 · In the bundle: 1.0.1');
    expect([bundleVersion(prefix, 'Varnel.vst3'), bundleVersion(prefix, 'Quillo.vst3')]).toEqual(['1.0.13', '1.0.1']);
    // Nothing of the offline road reached the account service or the download host.
    expect((await services.admin('GET', '/requests')) as { requests: unknown[] }).toEqual({ requests: [] });
  });
});
